// What a session serves of market data: its quote streams (reqMktData), market-depth books,
// tick-by-tick streams and scanner subscriptions, by request id, and the market data type the
// client asked for; and the handlers of those requests (MarketDataRequests), in
// session_market.cpp, session_depth.cpp, session_tick_by_tick.cpp and session_scanner.cpp.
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
#include "sim/requests.h"
#include "sim/session_context.h"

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

  std::map<long, QuoteStream> quote_streams;
  std::map<long, DepthStream> books;
  std::map<long, TickByTickStream> tick_streams;
  std::set<long> scans;  // scanner subscriptions: answered at once, open until cancelled
  int data_type = 1;     // reqMarketDataType: 1 live, 2 frozen, 3 delayed, 4 delayed frozen

  // Every stream ends (the data type is the client's setting and stays).
  void clear() {
    quote_streams.clear();
    books.clear();
    tick_streams.clear();
    scans.clear();
  }
};

// The market data requests of one session and the streams they started.
class MarketDataRequests : SessionPart {
 public:
  using SessionPart::SessionPart;

  // Quotes (session_market.cpp).
  void market_data(Request& q);
  void cancel_market_data(Request& q);
  void market_data_type(Request& q);
  // Books (session_depth.cpp).
  void market_depth(Request& q);
  // Tick-by-tick (session_tick_by_tick.cpp).
  void tick_by_tick(Request& q);
  // Market scans (session_scanner.cpp).
  void scanner_parameters(Request& q);
  void scanner_subscription(Request& q);

  // Sends what the quote, depth and tick-by-tick streams have due; lowers `next` to when
  // they next want to run.
  void run_streams(Steady::time_point now, Steady::time_point& next);
  MarketDataStreams& streams() { return streams_; }

 private:
  void first_quote(long req_id, QuoteStream& s);
  void send_closing_figures(long req_id, const QuoteStream& s, std::int64_t closed);
  void send_quote(long req_id, QuoteStream& s);
  void send_day_figures(long req_id, const QuoteStream& s, const BarValues& day);
  void fill_unlimited_streams();
  void run_quote_streams(Steady::time_point now, Steady::time_point& next);
  void send_book(long req_id, DepthStream& s, const std::vector<BookRow>& book);
  void run_depth_streams(Steady::time_point now, Steady::time_point& next);
  void run_tick_by_tick(Steady::time_point now, Steady::time_point& next);
  Steady::duration stream_interval() const;  // paces depth and tick-by-tick streams

  MarketDataStreams streams_;
};

}  // namespace twssim
