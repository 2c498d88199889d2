// Tick-by-tick data from the quote model: every trade (Last, AllLast), each change of the
// bid or ask (BidAsk) or of the midpoint (MidPoint), stamped with the simulated second.
#include <algorithm>
#include <string>

#include "sim/calendar.h"
#include "sim/decimal_of.h"
#include "sim/session_bars.h"
#include "sim/session_market.h"

namespace twssim {

namespace {

using tws::IN;

int kind_of(const std::string& name) {
  if (name == "Last") return 1;
  if (name == "AllLast") return 2;
  if (name == "BidAsk") return 3;
  if (name == "MidPoint") return 4;
  return 0;
}

}  // namespace

void MarketDataRequests::tick_by_tick(Request& q) {
  const auto& m = q.body_as<tf::ReqTickByTickData>();
  const int kind = kind_of(m.tickType);
  if (!kind) {
    to_client_.error(m.reqId, 321,
                     "Error validating request.-'hF' : cause - Invalid tick type: " + m.tickType);
    return;
  }
  if (id_in_use(streams_.tick_streams, m.reqId, "hF")) return;
  if (streams_.tick_streams.size() >= MarketDataStreams::kTickByTickLimit) {
    to_client_.error(m.reqId, 10190, "Max number of tick-by-tick requests has been reached.");
    return;
  }
  const Instrument* i = session_.resolve_live(m.contract, m.reqId);
  if (!i) return;
  // numberOfTicks: the last ticks of that kind first, as historical ticks with the request's
  // id (none of trades for forex), then the stream.
  if (m.numberOfTicks > 0 && (kind > 2 || i->sec_type != "CASH")) {
    const TickKind past = kind <= 2      ? TickKind::kTrades
                          : kind == 4    ? TickKind::kMidpoint
                          : m.ignoreSize ? TickKind::kBidAskPrices
                                         : TickKind::kBidAsk;
    const std::int64_t now = core_.now_seconds();
    send_historical_ticks(to_client_, m.reqId, past,
                          model_ticks(core_.model(*i), past, now, false,
                                      static_cast<std::size_t>(std::min(m.numberOfTicks, 1000)),
                                      now, history_calendar(core_, *i, false)),
                          *i);
  }
  streams_.tick_streams.emplace(m.reqId, TickByTickStream{i, kind, 0, {}, Steady::now()});
}

void MarketDataRequests::run_tick_by_tick(Steady::time_point now, Steady::time_point& next) {
  const auto interval = stream_interval();
  for (auto& [req_id, s] : streams_.tick_streams) {
    if (s.due <= now) {
      s.due += interval;
      if (s.due <= now) s.due = now + interval;
      next = std::min(next, s.due);
      // A closed market sends nothing; forex is quoted, never traded; a slow reader skips.
      if (session_.backlogged() || !core_.trading(*s.instrument)) continue;
      const bool traded = s.instrument->sec_type != "CASH";
      if (s.kind <= 2 && !traded) continue;
      const QuoteValues q = core_.quote(*s.instrument, s.sequence++);
      tf::TickByTick t;
      t.reqId = req_id;
      t.tickType = s.kind;
      t.time = core_.now_seconds();
      if (s.kind <= 2) {
        t.price = q.last;
        t.size = decimal_of(q.last_size);
        t.exchange = calendar_exchange(*s.instrument);
      } else if (s.kind == 3) {
        if (q.bid == s.sent.bid && q.ask == s.sent.ask && q.bid_size == s.sent.bid_size &&
            q.ask_size == s.sent.ask_size)
          continue;
        t.bidPrice = q.bid;
        t.askPrice = q.ask;
        t.bidSize = decimal_of(q.bid_size);
        t.askSize = decimal_of(q.ask_size);
      } else {
        if (q.bid == s.sent.bid && q.ask == s.sent.ask) continue;
        t.midPoint = (q.bid + q.ask) / 2;
      }
      s.sent = q;
      to_client_.send(IN::TICK_BY_TICK, t);
    }
    next = std::min(next, s.due);
  }
}

}  // namespace twssim
