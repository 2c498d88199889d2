// What a session serves of bars: its realtime 5-second bar streams, the kept-up-to-date
// histories, and the history requests of the pacing window. Owned by the Session; its
// handlers are in session_bars.cpp.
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
  std::map<long, UpdateStream> updates;
  std::deque<HistoryAsked> history_asked;  // for pacing; outlives the streams

  void clear() {
    realtime.clear();
    updates.clear();
  }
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
