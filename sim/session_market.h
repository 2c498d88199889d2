// What a session serves of market data: its quote streams (reqMktData), market-depth books,
// tick-by-tick streams and scanner subscriptions, by request id, and the market data type the
// client asked for. Owned by the Session; its handlers are in session_market.cpp, session_depth.cpp
// and session_tick_by_tick.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sim/clock.h"
#include "sim/instrument.h"
#include "sim/price_model.h"

namespace twssim {

struct QuoteStream {
  const Instrument* instrument;
  bool snapshot;
  Steady::time_point due;
  std::uint64_t sequence = 0;
  bool delayed = false;     // sent under the delayed tick types
  bool answered = false;    // its first quote (or a closed market's figures) went out
  bool rt_volume = false;   // generic tick 233: each trade also as an RT volume string
  bool shortable = false;   // generic tick 236
  bool misc_stats = false;  // generic tick 165: week ranges and the average volume
  double day_volume = 0;    // the day's volume and notional, for RT volume strings
  double day_notional = 0;
  std::optional<QuoteValues> sent{};  // the last quote sent: an update sends only what moved
};

// A market-depth subscription: the rows last sent, so an update sends only what moved.
struct DepthStream {
  const Instrument* instrument;
  int rows;
  bool smart;  // SMART depth: rows carry their venue (updateMktDepthL2)
  std::vector<BookRow> sent;
  Steady::time_point due;
};

// A tick-by-tick subscription: its kind (1 Last, 2 AllLast, 3 BidAsk, 4 MidPoint) and the
// quote last sent, so bid/ask and midpoint ticks go out only when they change.
struct TickByTickStream {
  const Instrument* instrument;
  int kind;
  std::uint64_t sequence = 0;
  QuoteValues sent{};
  Steady::time_point due;
};

struct MarketDataStreams {
  static constexpr std::size_t kDepthLimit = 3;       // TWS's default number of depth requests
  static constexpr std::size_t kTickByTickLimit = 3;  // as market depth, by TWS's rule

  std::map<long, QuoteStream> quotes;
  std::map<long, DepthStream> depth;
  std::map<long, TickByTickStream> tick_by_tick;
  std::set<long> scans;  // scanner subscriptions: answered at once, open until cancelled
  int data_type = 1;     // reqMarketDataType: 1 live, 2 frozen, 3 delayed, 4 delayed frozen

  // Every stream ends (the data type is the client's setting and stays).
  void clear() {
    quotes.clear();
    depth.clear();
    tick_by_tick.clear();
    scans.clear();
  }
};

}  // namespace twssim
