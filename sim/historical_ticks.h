// Ticks of the past and price histograms from the price model, over the seconds a history
// calendar keeps: a trade in every second that traded, a bid/ask tick in every second the
// quote changed, a midpoint tick in every second the midpoint moved. The same seconds give
// the same ticks as the price path is a pure function of time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/historical.h"
#include "sim/price_model.h"

namespace twssim {

// kBidAskPrices: bid/ask ticks only where a price changed (ignoreSize).
enum class TickKind { kTrades, kBidAsk, kBidAskPrices, kMidpoint };

struct ModelTick {
  std::int64_t time = 0;  // epoch seconds
  QuoteValues quote;      // the quote of that second (its trade: last, last_size)
};

// Reads "TRADES", "BID_ASK", "MIDPOINT"; anything else throws std::invalid_argument.
TickKind tick_kind(const std::string& what_to_show);

// Up to `count` ticks: with `forward`, the first ones at or after `from`; otherwise the last
// ones before `from`, oldest first either way. Looks at most `kTickLookBackDays` days away.
inline constexpr std::int64_t kTickLookBackDays = 14;
std::vector<ModelTick> model_ticks(const PriceModel& model, TickKind kind, std::int64_t from,
                                   bool forward, std::size_t count, std::int64_t now,
                                   const HistoryCalendar& calendar);

// Volume traded at each price (ascending) over [start, end), sampled in steps of whole minutes.
struct HistogramRow {
  double price = 0;
  double size = 0;
};
std::vector<HistogramRow> model_histogram(const PriceModel& model, std::int64_t start,
                                          std::int64_t end, const HistoryCalendar& calendar);

// A histogram's period as TWS writes it ("3 days", "1 week", "2 months", "1 year") as the
// duration of a history window ("3 D", "1 W", "2 M", "1 Y"); throws std::invalid_argument
// for any other text.
std::string histogram_duration(const std::string& period);

}  // namespace twssim
