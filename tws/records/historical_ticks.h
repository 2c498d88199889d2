// Ticks of the past (historical ticks: trades, bids and asks, midpoints) and the entries of
// a price histogram. Stable.
#pragma once

#include <string>
#include <vector>

#include "tws/records/common.h"

namespace tws {

// A midpoint tick; its size is 0.
struct HistoricalTick {
  long long time = 0;  // epoch seconds
  double price = 0;
  Decimal size;
  friend bool operator==(const HistoricalTick&, const HistoricalTick&) = default;
};

struct TickAttribBidAsk {
  bool bidPastLow = false;
  bool askPastHigh = false;
  friend bool operator==(const TickAttribBidAsk&, const TickAttribBidAsk&) = default;
};

struct HistoricalTickBidAsk {
  long long time = 0;
  TickAttribBidAsk tickAttribBidAsk;
  double priceBid = 0;
  double priceAsk = 0;
  Decimal sizeBid;
  Decimal sizeAsk;
  friend bool operator==(const HistoricalTickBidAsk&, const HistoricalTickBidAsk&) = default;
};

struct TickAttribLast {
  bool pastLimit = false;
  bool unreported = false;
  friend bool operator==(const TickAttribLast&, const TickAttribLast&) = default;
};

struct HistoricalTickLast {
  long long time = 0;
  TickAttribLast tickAttribLast;
  double price = 0;
  Decimal size;
  std::string exchange;
  std::string specialConditions;
  friend bool operator==(const HistoricalTickLast&, const HistoricalTickLast&) = default;
};

// One price of a histogram and the volume traded at it.
struct HistogramEntry {
  double price = 0;
  Decimal size;
  friend bool operator==(const HistogramEntry&, const HistogramEntry&) = default;
};
using HistogramDataVector = std::vector<HistogramEntry>;

}  // namespace tws
