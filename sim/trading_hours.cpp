#include "sim/trading_hours.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <date/date.h>
#include <date/tz.h>

#include "sim/decimal_of.h"

namespace twssim {

namespace {

// "0930" as minutes of the day; "2359" closes the day, as TWS writes a session to midnight.
int minute_of(const std::string& text, const std::string& session) {
  // With four digits assured, stoi sees no sign or space and the values need only upper limits:
  // "0930" gives 570, while "2400" is refused.
  if (text.size() != 4 || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("bad trading session \"" + session + "\"");
  const int hours = std::stoi(text.substr(0, 2)), minutes = std::stoi(text.substr(2));
  if (hours > 23 || minutes > 59)
    throw std::invalid_argument("bad trading session \"" + session + "\"");
  return text == "2359" ? 1440 : hours * 60 + minutes;
}

using Seconds = std::chrono::seconds;

// The zone's clock reading at epoch second `t`, in seconds since the local epoch.
std::int64_t local_clock(const date::time_zone& zone, std::int64_t t) {
  using SysSeconds = std::chrono::time_point<std::chrono::system_clock, Seconds>;
  return zone.to_local(SysSeconds{Seconds{t}}).time_since_epoch().count();
}

// The local day a clock reading falls on (days since the local epoch, rounded down).
std::int64_t local_day(std::int64_t local) {
  return local / 86400 - (local % 86400 < 0);
}

// The epoch second of minute `minute` of local day `day`; a time a clock change skips or
// repeats reads as its earliest instant.
std::int64_t epoch_of(const date::time_zone& zone, std::int64_t day, int minute) {
  const date::local_seconds at{Seconds{day * 86400 + std::int64_t{minute} * 60}};
  return zone.to_sys(at, date::choose::earliest).time_since_epoch().count();
}

}  // namespace

TradingHours::TradingHours(const Instrument& i, const std::string& default_zone,
                           const Calendar& calendar, bool liquid)
    : instrument_(&i), calendar_(&calendar) {
  const std::string& zone = i.time_zone_id.empty() ? default_zone : i.time_zone_id;
  const std::string name = "instrument " + std::to_string(i.con_id) + ": ";
  try {
    zone_ = date::locate_zone(zone);
  } catch (const std::exception&) {
    throw std::invalid_argument(name + "unknown time zone \"" + zone + "\"");
  }
  const std::string& hours = liquid ? i.liquid_hours : i.trading_hours;
  // Hours left empty count as open all day, though the calendar can still close the day.
  if (hours.empty() || hours == "24h") {
    minutes_.emplace_back(0, 1440);
    return;
  }
  std::stringstream list(hours);
  for (std::string session; std::getline(list, session, ',');) {
    const auto dash = session.find('-');
    try {
      if (dash == std::string::npos)
        throw std::invalid_argument("bad trading session \"" + session + "\"");
      const int start = minute_of(session.substr(0, dash), session);
      const int end = minute_of(session.substr(dash + 1), session);
      // "1700-0200" becomes 1020 to 1440 and 0 to 120, and each part follows the calendar of the
      // day it falls on. Equal start and end also land in the second branch and cover the whole
      // day.
      if (start < end) {
        minutes_.emplace_back(start, end);
      } else {  // runs past midnight
        minutes_.emplace_back(start, 1440);
        minutes_.emplace_back(0, end);
      }
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(name + e.what());
    }
  }
}

bool TradingHours::open_during(std::int64_t from, std::int64_t to) const {
  if (to <= from) return false;
  // Local clock readings of both ends; each local day between them is checked.
  const std::int64_t begin = local_clock(*zone_, from), end = local_clock(*zone_, to - 1) + 1;
  for (std::int64_t day = local_day(begin); day <= local_day(end - 1); ++day) {
    if (calendar_->closed(*instrument_, day)) continue;
    for (const auto& [start, stop] : minutes_) {
      const std::int64_t a = day * 86400 + start * 60, b = day * 86400 + stop * 60;
      if (a < end && begin < b) return true;
    }
  }
  return false;
}

std::optional<std::int64_t> TradingHours::last_close(std::int64_t t) const {
  const std::int64_t today = local_day(local_clock(*zone_, t));
  // Sessions by their end, latest first; a calendar has no month-long closure.
  std::vector<int> ends;
  for (const auto& [start, stop] : minutes_) ends.push_back(stop);
  std::sort(ends.rbegin(), ends.rend());
  for (std::int64_t day = today; day > today - 40; --day) {
    if (calendar_->closed(*instrument_, day)) continue;
    for (const int stop : ends) {
      const std::int64_t at = epoch_of(*zone_, day, stop);
      // A session that runs on into the next one (midnight, 24h) has not closed.
      if (at <= t && !open_at(at)) return at;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> TradingHours::next_open(std::int64_t t) const {
  const std::int64_t today = local_day(local_clock(*zone_, t));
  std::vector<int> starts;
  for (const auto& [start, stop] : minutes_) starts.push_back(start);
  std::sort(starts.begin(), starts.end());
  for (std::int64_t day = today; day < today + 40; ++day) {
    if (calendar_->closed(*instrument_, day)) continue;
    for (const int start : starts) {
      const std::int64_t at = epoch_of(*zone_, day, start);
      // A session that only continues the one before it (midnight, 24h) is no open.
      if (at > t && !open_at(at - 1)) return at;
    }
  }
  return std::nullopt;
}

std::string TradingHours::local_text(std::int64_t t) const {
  const auto local = zone_->to_local(date::sys_seconds{Seconds{t}});
  return date::format("%Y-%m-%d %H:%M:%S", local) + " " + std::string(zone_->name());
}

namespace {

// As the order's size goes on the wire: the shortest text, never an exponent.
std::string number(double value) {
  return decimal_of(value).to_string();
}

}  // namespace

std::string board_lot_error(const Instrument& i, double quantity) {
  // Meant for a quantity that fits_board_lot refused. 150 with an increment of 100 is 1.5 lots and
  // gets the multiple text; without an increment lots is 0, which leaves the minimum size as the
  // reason.
  const double lots = i.size_increment > 0 ? quantity / i.size_increment : 0;
  const std::string why =
      std::abs(lots - std::round(lots)) >= 1e-6
          ? "is not a multiple of the board lot size of " + number(i.size_increment)
          : "is below the minimum size of " + number(i.min_size);
  return "Order rejected - reason:The order size " + number(quantity) + " " + why + ".";
}

bool fits_board_lot(const Instrument& i, double quantity) {
  if (quantity + 1e-9 < i.min_size) return false;
  if (!(i.size_increment > 0)) return true;
  const double lots = quantity / i.size_increment;
  // The tolerance absorbs rounding: 0.3 / 0.1 comes out just under 3 and still fits. Keep it equal
  // to the one in board_lot_error, or the text may name the wrong reason.
  return std::abs(lots - std::round(lots)) < 1e-6;
}

}  // namespace twssim
