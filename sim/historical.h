// Answers a historical-data request from the price model: reads durationStr, barSizeSetting
// and endDateTime like TWS, lays bars on boundaries of their size (days on local midnight of
// the exchange's zone) and writes their dates as formatDate asks. The last bar may still be
// forming at the end time and then covers only the part up to it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sim/price_model.h"
#include "tws/records/bar_data.h"

namespace twssim {

struct HistoricalQuery {
  std::string end_date_time;
  std::string duration;
  std::string bar_size;
  int format_date = 1;
};

struct HistoricalAnswer {
  std::string start;
  std::string end;
  std::int64_t bar_seconds = 0;
  std::vector<tws::BarData> bars;
};

inline constexpr std::size_t kMaxHistoricalBars = 100000;

// The days and hours an instrument's history covers, in its exchange's zone.
struct HistoryCalendar {
  std::string zone;          // the exchange's: day boundaries, trade dates and stamps
  std::string default_zone;  // an endDateTime without a zone is read in this one
  // Whether the exchange trades on a local day (days since 1970-01-01); null: every day.
  std::function<bool(std::int64_t local_day)> open_day;
  // Whether it traded some time in [start, end); null: always.
  std::function<bool(std::int64_t start, std::int64_t end)> keep;
  // The instrument's history begins here: no bar starts before it (a new listing has none).
  std::int64_t begins = std::numeric_limits<std::int64_t>::min();
};

// Throws std::invalid_argument with the reason TWS would give. "N D" counts N trading days
// back from the end; bars only where the calendar and `keep` say the market traded; days,
// weeks and months are dated by their first trading day.
HistoricalAnswer historical_bars(const PriceModel& model, const HistoricalQuery& query,
                                 std::int64_t now, const HistoryCalendar& calendar);

// Where a window of `duration` ("3600 S", "2 D", "1 W") ending at `end` begins: "N D" counts
// N trading days back where the calendar has days (and always for daily bars).
std::int64_t window_begin(const std::string& duration, std::int64_t end,
                          const HistoryCalendar& calendar, bool daily_bars);

// TWS's answer to an end (or start) time it cannot read: error 10314 with this text.
inline constexpr const char* kUnreadableDateTime =
    "End Date/Time: The date, time, or time-zone entered is invalid. The correct "
    "format is yyyymmdd hh:mm:ss xx/xxxx where yyyymmdd and xx/xxxx are optional. "
    "E.g.: 20031126 15:59:00 US/Eastern  Note that there is a space between the "
    "date and time, and between the time and time-zone.  If no date is specified, "
    "current date is assumed. If no time-zone is specified, local time-zone is "
    "assumed(deprecated).  You can also provide yyyymmddd-hh:mm:ss time is in UTC. "
    "Note that there is a dash between the date and time in UTC notation.";

tws::BarData to_bar_data(const BarValues& b, std::string date);
// A bar's date text: formatDate 1 gives "YYYYMMDD HH:MM:SS zone", formatDate 2 the epoch
// seconds; days are "YYYYMMDD" in both.
std::string bar_date(std::int64_t start, bool daily, int format_date, const std::string& zone);

}  // namespace twssim
