// Ticks of the past and price histograms: the requests, the histogram's cancel, and the
// answers (one message of midpoints, one of bids and asks, one of trades, each ending with
// whether the download is done; the histogram's price and size pairs).
#pragma once

#include <string>
#include <vector>

#include "tws/fields/contract.h"
#include "tws/records/historical_ticks.h"

namespace tws::fields {

struct ReqHistoricalTicks {
  TickerId reqId = 0;
  Contract contract;
  std::string startDateTime;
  std::string endDateTime;
  int numberOfTicks = 0;
  std::string whatToShow;  // "TRADES", "BID_ASK" or "MIDPOINT"
  int useRth = 0;
  bool ignoreSize = false;
  TagValueList miscOptions;
};
template <class F>
void req_historical_ticks_fields(F& f, ReqHistoricalTicks& m, int /*server_version*/) {
  f(m.reqId);
  contract_request_fields(f, m.contract);
  f(m.contract.includeExpired);
  f(m.startDateTime);
  f(m.endDateTime);
  f(m.numberOfTicks);
  f(m.whatToShow);
  f(m.useRth);
  f(m.ignoreSize);
  f.tag_values(m.miscOptions);
}

// Two attribute flags sent as one mask: bit 0 the first, bit 1 the second.
template <class F>
void attribute_mask(F& f, bool& first, bool& second) {
  int mask = (first ? 1 : 0) | (second ? 2 : 0);
  f(mask);
  if constexpr (F::kReading) {
    first = (mask & 1) != 0;
    second = (mask & 2) != 0;
  }
}

struct HistoricalTicks {
  int reqId = 0;
  std::vector<HistoricalTick> ticks;
  bool done = false;
};
template <class F>
void historical_ticks_fields(F& f, HistoricalTicks& m, int /*server_version*/) {
  f(m.reqId);
  f.list(m.ticks, [&](HistoricalTick& t) {
    f(t.time);
    f.skip();  // an unused field TWS sends empty
    f(t.price);
    f(t.size);
  });
  f(m.done);
}

struct HistoricalTicksBidAsk {
  int reqId = 0;
  std::vector<HistoricalTickBidAsk> ticks;
  bool done = false;
};
template <class F>
void historical_ticks_bid_ask_fields(F& f, HistoricalTicksBidAsk& m, int /*server_version*/) {
  f(m.reqId);
  f.list(m.ticks, [&](HistoricalTickBidAsk& t) {
    f(t.time);
    attribute_mask(f, t.tickAttribBidAsk.bidPastLow, t.tickAttribBidAsk.askPastHigh);
    f(t.priceBid);
    f(t.priceAsk);
    f(t.sizeBid);
    f(t.sizeAsk);
  });
  f(m.done);
}

struct HistoricalTicksLast {
  int reqId = 0;
  std::vector<HistoricalTickLast> ticks;
  bool done = false;
};
template <class F>
void historical_ticks_last_fields(F& f, HistoricalTicksLast& m, int /*server_version*/) {
  f(m.reqId);
  f.list(m.ticks, [&](HistoricalTickLast& t) {
    f(t.time);
    attribute_mask(f, t.tickAttribLast.pastLimit, t.tickAttribLast.unreported);
    f(t.price);
    f(t.size);
    f(t.exchange);
    f(t.specialConditions);
  });
  f(m.done);
}

struct ReqHistogramData {
  TickerId reqId = 0;
  Contract contract;
  bool useRTH = false;
  std::string timePeriod;  // "3 days", "1 week", ...
};
template <class F>
void req_histogram_data_fields(F& f, ReqHistogramData& m, int /*server_version*/) {
  f(m.reqId);
  contract_request_fields(f, m.contract);
  f(m.contract.includeExpired);
  f(m.useRTH);
  f(m.timePeriod);
}

struct HistogramData {
  int reqId = 0;
  HistogramDataVector data;
};
template <class F>
void histogram_data_fields(F& f, HistogramData& m, int /*server_version*/) {
  f(m.reqId);
  f.list(m.data, [&](HistogramEntry& e) {
    f(e.price);
    f(e.size);
  });
}

}  // namespace tws::fields
