// What a session serves of bars: its realtime 5-second bar streams, the kept-up-to-date
// histories, and the history requests of the pacing window; and the handlers of the bar,
// history, historical tick and histogram requests (BarRequests), in session_bars.cpp and
// session_historical_ticks.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/core.h"
#include "sim/historical.h"
#include "sim/historical_ticks.h"
#include "sim/instrument.h"
#include "sim/outgoing.h"
#include "sim/requests.h"
#include "sim/session_context.h"
#include "sim/trading_hours.h"

namespace twssim {

struct BarStream {
  const Instrument* instrument;
  std::int64_t next_boundary;           // simulated epoch second after the bar to send
  bool trade_figures;                   // volume, WAP and count exist (TRADES-like bars only)
  std::optional<TradingHours> regular;  // with useRTH: bars only in the liquid hours
  Steady::time_point release{};         // with a latency: when the passed bars go out
};

// A history kept up to date (keepUpToDate): its last bar again as it grows.
struct UpdateStream {
  const Instrument* instrument;
  std::int64_t bar_seconds;
  std::int64_t next_update;
  bool trade_figures;
  std::optional<TradingHours> regular;
};

struct HistoryAsked {
  Steady::time_point at;
  std::string key;  // the request without its id: identical requests share it
  bool small_bars;  // bars of 30 seconds or less
};

struct BarStreams {
  std::map<long, BarStream> realtime;
  std::map<long, UpdateStream> kept_up_to_date;
  std::deque<HistoryAsked> history_asked;  // for pacing; outlives the streams

  void clear() {
    realtime.clear();
    kept_up_to_date.clear();
  }
};

// The bar and history requests of one session and the streams they started.
class BarRequests : SessionPart {
 public:
  using SessionPart::SessionPart;

  // Realtime bars and history (session_bars.cpp).
  void realtime_bars(Request& q);
  void historical_data(Request& q);
  void cancel_historical_data(Request& q);
  // Ticks of the past and price histograms (session_historical_ticks.cpp).
  void historical_ticks(Request& q);
  void histogram_data(Request& q);

  void send_realtime_bar(long req_id, const BarValues& b, bool trade_figures = true);
  // Sends the realtime bars and history updates due; lowers `next` to when they next are.
  void run_streams(Steady::time_point now, Steady::time_point& next);
  BarStreams& streams() { return streams_; }

 private:
  bool paced_out(const Request& q);  // historical pacing; answers 162 when it is
  bool no_trade_history(const Instrument& i, const std::string& what_to_show, long req_id);

  BarStreams streams_;
};

// With useRTH: the instrument's liquid hours on the days its exchange opens; else none.
std::optional<TradingHours> regular_hours(const Core& core, const Instrument& i, bool use_rth);
// The days and hours a download of `i` covers (session_bars.cpp).
HistoryCalendar history_calendar(const Core& core, const Instrument& i, bool use_rth);
// Ticks of the past in one message that says it is done (session_historical_ticks.cpp); a
// tick-by-tick request with numberOfTicks sends them too.
void send_historical_ticks(Outgoing& to_client, long req_id, TickKind kind,
                           const std::vector<ModelTick>& ticks, const Instrument& i);

}  // namespace twssim
