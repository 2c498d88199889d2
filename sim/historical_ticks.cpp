/*
 * Rebuilds past ticks and price histograms from the price model rather than from stored data. Two
 * small parsers turn request texts into a tick kind or a window duration; model_ticks then walks
 * second by second and model_histogram bar by bar. Both put their time spans through the same
 * calendar test before they sample the model, and nothing is remembered between calls.
 */
#include "sim/historical_ticks.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <stdexcept>

#include "sim/time_text.h"

namespace twssim {

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kHour = 3600;
constexpr std::int64_t kWeek = 7 * kDay;

bool kept(const HistoryCalendar& c, std::int64_t from, std::int64_t to) {
  return from >= c.begins && (!c.open_day || c.open_day(local_day(from, c.zone))) &&
         (!c.keep || c.keep(from, to));
}

// Whether second `t` holds a tick of the kind: every second trades (the model's volume is
// its trade), a quote or midpoint tick only where it differs from the second before.
bool ticks_at(const PriceModel& model, TickKind kind, std::int64_t t, QuoteValues& q) {
  // The second also serves as the last argument, so t gets the same quote whether it is asked for
  // directly or as the t - 1 of its successor.
  q = model.quote_at(t, static_cast<std::uint64_t>(t));
  if (kind == TickKind::kTrades) {
    q.last_size = model.volume_at(t);
    return q.last_size > 0;
  }
  const QuoteValues before = model.quote_at(t - 1, static_cast<std::uint64_t>(t - 1));
  // Comparing the sums compares the midpoints without halving them.
  if (kind == TickKind::kMidpoint) return q.bid + q.ask != before.bid + before.ask;
  if (kind == TickKind::kBidAskPrices) return q.bid != before.bid || q.ask != before.ask;
  return q.bid != before.bid || q.ask != before.ask || q.bid_size != before.bid_size ||
         q.ask_size != before.ask_size;
}

}  // namespace

TickKind tick_kind(const std::string& what_to_show) {
  if (what_to_show == "TRADES") return TickKind::kTrades;
  if (what_to_show == "BID_ASK") return TickKind::kBidAsk;
  if (what_to_show == "MIDPOINT") return TickKind::kMidpoint;
  throw std::invalid_argument("Invalid whatToShow: " + what_to_show);
}

std::vector<ModelTick> model_ticks(const PriceModel& model, TickKind kind, std::int64_t from,
                                   bool forward, std::size_t count, std::int64_t now,
                                   const HistoryCalendar& calendar) {
  std::vector<ModelTick> out;
  const std::int64_t reach = kTickLookBackDays * kDay;
  // Backward, the walk starts one second before the earlier of from and now, so from itself is
  // left out; forward, from is included and now is not.
  std::int64_t t = forward ? from : std::min(from, now) - 1;
  const std::int64_t stop = forward ? std::min(now, from + reach) : t - reach;
  while (out.size() < count && (forward ? t < stop : t > stop)) {
    // A closed hour is passed in one step.
    const std::int64_t hour = t / kHour * kHour;
    // With hour at 36000, forward resumes at 39600 and backward at 35999, the last second of the
    // previous hour.
    if (!kept(calendar, hour, hour + kHour)) {
      t = forward ? hour + kHour : hour - 1;
      continue;
    }
    QuoteValues q;
    if (kept(calendar, t, t + 1) && ticks_at(model, kind, t, q)) out.push_back({t, q});
    t += forward ? 1 : -1;
  }
  // The backward walk collects newest first, but callers get oldest first.
  if (!forward) std::reverse(out.begin(), out.end());
  return out;
}

std::vector<HistogramRow> model_histogram(const PriceModel& model, std::int64_t start,
                                          std::int64_t end, const HistoryCalendar& calendar) {
  // Minutes up to a week, hours beyond: at most some ten thousand samples.
  const std::int64_t step = end - start > kWeek ? kHour : 60;
  const double tick = model.instrument().min_tick;
  std::map<long long, double> at_price;  // in ticks
  for (std::int64_t s = start / step * step; s < end; s += step) {
    if (!kept(calendar, s, s + step)) continue;
    const BarValues b = model.bar(s, step);
    // A bar's whole volume is booked at its close. The integer key lets closes that differ only by
    // rounding noise share a row.
    at_price[std::llround(b.close / tick)] += b.volume;
  }
  std::vector<HistogramRow> rows;
  for (const auto& [ticks, size] : at_price)
    rows.push_back({model.snap(static_cast<double>(ticks) * tick), size});
  return rows;
}

std::string histogram_duration(const std::string& period) {
  std::istringstream in(period);
  long long n = 0;
  std::string unit, rest;
  // For "3 days" the read of rest must fail; a third word makes the text invalid.
  if (!(in >> n >> unit) || (in >> rest) || n <= 0 || n > 1000)
    throw std::invalid_argument("Invalid time period: " + period);
  if (unit.size() > 1 && unit.back() == 's') unit.pop_back();
  static const std::pair<const char*, const char*> kUnits[] = {
      {"day", "D"}, {"week", "W"}, {"month", "M"}, {"year", "Y"}};
  for (const auto& [name, letter] : kUnits)
    if (unit == name) return std::to_string(n) + " " + letter;
  throw std::invalid_argument("Invalid time period: " + period);
}

}  // namespace twssim
