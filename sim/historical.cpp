#include "sim/historical.h"

#include <algorithm>
#include <stdexcept>

#include "sim/time_text.h"

namespace twssim {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;
constexpr int kMaxDaysBack = 40000;  // beyond a century of trading days

bool traded(const HistoryCalendar& c, std::int64_t from, std::int64_t to) {
  return to > from && (!c.open_day || c.open_day(local_day(from, c.zone))) &&
         (!c.keep || c.keep(from, to));
}

// The start of the local day `n` trading days back from the one that holds `end`: on a
// weekend, a holiday or before the open, "1 D" is the last day that traded.
std::int64_t trading_days_back(const HistoryCalendar& c, std::int64_t end, std::int64_t n) {
  std::int64_t day = start_of_day(end, c.zone);
  for (int i = 0; i < kMaxDaysBack; ++i) {
    const std::int64_t next = start_of_day(day + 90000, c.zone);
    if (traded(c, day, std::min(next, end)) && --n == 0) return day;
    day = start_of_day(day - 1, c.zone);
  }
  throw std::invalid_argument("Historical data request too long");
}

// Where a bar's data begins: its boundary, or the session's open where it opens within it,
// as TWS stamps the first regular-hours hour of a US stock 09:30.
std::int64_t first_traded(const HistoryCalendar& c, std::int64_t from, std::int64_t to) {
  if (to - from <= 60 || !c.keep || c.keep(from, from + 1)) return from;
  for (std::int64_t t = from; t < to; t += 60)
    if (c.keep(t, std::min(t + 60, to))) return t;
  return from;
}

// Where a bar's data ends: its end, or the close of the last session within it, so a day of
// regular hours is the liquid hours alone (09:30 to 16:00 for a US stock), as TWS's.
std::int64_t last_traded(const HistoryCalendar& c, std::int64_t from, std::int64_t to) {
  if (to - from <= 60 || !c.keep || c.keep(to - 1, to)) return to;
  for (std::int64_t t = to; t > from; t -= 60)
    if (c.keep(std::max(t - 60, from), t)) return t;
  return to;
}

struct Day {
  std::int64_t start;
  std::int64_t length;
  std::int64_t local;  // the exchange's day number
  std::string date;    // its trade date, YYYYMMDD
};

}  // namespace

std::int64_t window_begin(const std::string& duration_text, std::int64_t end,
                          const HistoryCalendar& c, bool daily_bars) {
  const Duration duration = parse_duration(duration_text);
  if (duration.unit == 'D' && duration.count > kMaxDaysBack)
    throw std::invalid_argument("Historical data request too long");
  // "N D" of daily bars is N days; of intraday bars without a calendar (plain mode, all
  // hours) 24 hours each.
  const bool by_days = c.open_day || c.keep || daily_bars;
  return duration.unit == 'D' && by_days ? trading_days_back(c, end, duration.count)
                                         : end - duration.seconds();
}

tws::BarData to_bar_data(const BarValues& b, std::string date) {
  tws::BarData d;
  d.date = std::move(date);
  d.open = b.open;
  d.high = b.high;
  d.low = b.low;
  d.close = b.close;
  d.volume = tws::Decimal::from_double(b.volume);
  d.wap = tws::Decimal::from_double(b.wap);
  d.barCount = b.count;
  return d;
}

std::string bar_date(std::int64_t start, bool daily, int format_date, const std::string& zone) {
  // Days (weeks, months) are their exchange's trade date in either format.
  if (daily) return format_tws_date(start, zone);
  if (format_date == 2) return std::to_string(start);
  return format_tws_time(start, zone);
}

HistoricalAnswer historical_bars(const PriceModel& model, const HistoricalQuery& q,
                                 std::int64_t now, const HistoryCalendar& c) {
  if (q.format_date != 1 && q.format_date != 2)
    throw std::invalid_argument("Invalid formatDate: " + std::to_string(q.format_date));
  HistoricalAnswer a;
  a.bar_seconds = parse_bar_size_seconds(q.bar_size);
  const std::int64_t end = std::min(parse_end_date_time(q.end_date_time, now, c.default_zone), now);
  const std::int64_t begin = window_begin(q.duration, end, c, a.bar_seconds >= kDay);
  a.start = format_tws_time(begin, c.zone);
  a.end = format_tws_time(end, c.zone);

  if (a.bar_seconds >= kDay) {
    // The trading days from the first one on, each up to the next local midnight or the end.
    std::vector<Day> days;
    for (std::int64_t s = start_of_day(begin, c.zone); s < end;) {
      const std::int64_t next = start_of_day(s + 90000, c.zone);
      const std::int64_t to = std::min(next, end);
      if (s >= c.begins && traded(c, s, to)) {
        const std::int64_t from = first_traded(c, s, to);
        days.push_back({from, last_traded(c, from, to) - from, local_day(s, c.zone),
                        format_tws_date(s, c.zone)});
      }
      s = next;
      if (days.size() > kMaxHistoricalBars)
        throw std::invalid_argument("Historical data request too long");
    }
    // Weeks (from Monday) and months gather their trading days under the first one's date.
    const auto group = [&](const Day& d) -> std::int64_t {
      if (a.bar_seconds == kDay) return d.local;
      if (a.bar_seconds == kWeek) return (d.local + 3) / 7;  // 1970-01-01 was a Thursday
      return std::stoll(d.date.substr(0, 6));
    };
    for (std::size_t i = 0; i < days.size();) {
      std::size_t j = i + 1;
      while (j < days.size() && group(days[j]) == group(days[i])) ++j;
      const Day& last = days[j - 1];
      const std::int64_t length = last.start + last.length - days[i].start;
      BarValues b = model.bar(days[i].start, length);
      a.bars.push_back(to_bar_data(b, days[i].date));
      i = j;
    }
    return a;
  }

  const std::int64_t size = a.bar_seconds;
  const std::int64_t first = ((begin + size - 1) / size) * size;
  if (first<end&& static_cast<std::size_t>((end - first) / size)> kMaxHistoricalBars)
    throw std::invalid_argument("Historical data request too long");
  for (std::int64_t s = first; s < end; s += size) {
    const std::int64_t to = std::min(s + size, end);
    if (s < c.begins || !traded(c, s, to)) continue;
    const std::int64_t from = first_traded(c, s, to);
    a.bars.push_back(
        to_bar_data(model.bar(from, to - from), bar_date(from, false, q.format_date, c.zone)));
  }
  return a;
}

}  // namespace twssim
