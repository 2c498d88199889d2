/*
 * Works out the time range of a request, cuts it into bars and fills each from the price model.
 * Bars of a day follow the calendar of the session zone, while shorter ones step through epoch
 * seconds. Both paths cut a bar off at the end time before asking keep about it. A bad request
 * leaves as an exception, so no partial answer is returned.
 */
#include "sim/historical.h"

#include <algorithm>
#include <stdexcept>

#include "sim/time_text.h"

namespace twssim {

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
  if (format_date == 2) return std::to_string(start);
  return daily ? format_tws_date(start, zone) : format_tws_time(start, zone);
}

HistoricalAnswer historical_bars(const PriceModel& model, const HistoricalQuery& q,
                                 std::int64_t now, const std::string& zone,
                                 const std::function<bool(std::int64_t, std::int64_t)>& keep) {
  if (q.format_date != 1 && q.format_date != 2)
    throw std::invalid_argument("Invalid formatDate: " + std::to_string(q.format_date));
  HistoricalAnswer a;
  a.bar_seconds = parse_bar_size_seconds(q.bar_size);
  const Duration duration = parse_duration(q.duration);
  // An end in the future is pulled back to now, so no bar shows prices from later than the clock.
  const std::int64_t end = std::min(parse_end_date_time(q.end_date_time, now, zone), now);
  const std::int64_t begin = end - duration.seconds();
  a.start = format_tws_time(begin, zone);
  a.end = format_tws_time(end, zone);

  const bool daily = a.bar_seconds >= 86400;
  if (daily) {
    if (a.bar_seconds != 86400) throw std::invalid_argument("Invalid bar size: " + q.bar_size);
    // Whole days back from the end's day; "N D" means N bars.
    std::int64_t days =
        duration.unit == 'S' ? (duration.count + 86399) / 86400 : duration.seconds() / 86400;
    // Seconds were rounded up to whole days, so 86401 S asks for two bars.
    if (duration.unit == 'D') days = duration.count;
    if (static_cast<std::size_t>(days) > kMaxHistoricalBars)
      throw std::invalid_argument("Historical data request too long");
    std::int64_t day = start_of_day(end, zone);
    std::vector<std::int64_t> starts;
    for (std::int64_t n = 0; n < days; ++n) {
      starts.push_back(day);
      // One second before midnight lies in the previous local day, whatever that day's length, so
      // clock changes do not shift the boundaries.
      day = start_of_day(day - 1, zone);
    }
    std::reverse(starts.begin(), starts.end());
    for (std::int64_t s : starts) {
      // 90000 seconds are 25 hours: enough to reach the next midnight from a 25-hour day, and only
      // two hours past it from a 23-hour one.
      const std::int64_t next = start_of_day(s + 90000, zone);
      const std::int64_t length = std::min(next, end) - s;
      // An end exactly on midnight gives the last day a length of 0, and it is left out.
      if (length <= 0 || (keep && !keep(s, s + length))) continue;
      a.bars.push_back(to_bar_data(model.bar(s, length), bar_date(s, true, q.format_date, zone)));
    }
    return a;
  }

  const std::int64_t size = a.bar_seconds;
  // Rounds up to a multiple of the bar size: with 60-second bars a begin of 125 gives 180, while
  // 120 stays 120.
  const std::int64_t first = ((begin + size - 1) / size) * size;
  if (first<end&& static_cast<std::size_t>((end - first) / size)> kMaxHistoricalBars)
    throw std::invalid_argument("Historical data request too long");
  for (std::int64_t s = first; s < end; s += size) {
    const std::int64_t length = std::min(size, end - s);
    if (keep && !keep(s, s + length)) continue;
    a.bars.push_back(to_bar_data(model.bar(s, length), bar_date(s, false, q.format_date, zone)));
  }
  return a;
}

}  // namespace twssim
