// Market data: quote streams and snapshots, and the market data type they are sent as.
#include <algorithm>

#include "sim/calendar.h"
#include "sim/decimal_of.h"
#include "sim/session.h"

namespace twssim {

namespace {

using tws::IN;

// TWS reports realtime or delayed prices under different tick types.
int tick_field(int base, int market_data_type) {
  if (market_data_type != 3 && market_data_type != 4) return base;
  switch (base) {
    case 0:
      return 69;  // delayed bid size
    case 1:
      return 66;
    case 2:
      return 67;
    case 3:
      return 70;
    case 4:
      return 68;
    case 5:
      return 71;
    case 9:
      return 75;  // delayed close
    case 14:
      return 76;  // delayed open
    default:
      return base;
  }
}

}  // namespace

void Session::market_data(Request& q) {
  const auto& m = q.body_as<tf::ReqMktData>();
  if (market_.count(m.reqId)) {
    enc_.error(m.reqId, 322, "Error processing request.-'bW' : cause - Duplicate ticker id");
    return;
  }
  const Instrument* i = resolve(m.contract, m.reqId);
  if (!i) return;
  // Live data wherever the account has it; delayed only where it has not and the client
  // asked for delayed data.
  const bool wants_delayed = market_data_type_ == 3 || market_data_type_ == 4;
  if (i->market_data == "none") {
    enc_.error(m.reqId, 354, "Requested market data is not subscribed.");
    return;
  }
  const bool delayed = i->market_data == "delayed";
  if (delayed && !wants_delayed) {
    enc_.error(m.reqId, 10089,
               "Requested market data requires additional subscription for API. See link in "
               "'Market Data Connections' dialog for more details.Delayed market data is "
               "available." +
                   i->symbol + " " + calendar_exchange(*i) + "/TOP/ALL");
    return;
  }
  const int lines = core_.scenario.limits.market_data_lines;
  if (lines > 0 && !m.snapshot && market_.size() >= static_cast<std::size_t>(lines)) {
    enc_.error(m.reqId, 101, "Max number of tickers has been reached");
    return;
  }
  if (delayed)
    enc_.error(m.reqId, 10167,
               "Requested market data is not subscribed. Displaying delayed market data.");
  tf::MarketDataType type;
  type.reqId = m.reqId;
  type.marketDataType = delayed ? 3 : 1;
  enc_.send(IN::MARKET_DATA_TYPE, type);
  tf::TickReqParams params;
  params.reqId = m.reqId;
  params.minTick = i->min_tick;
  params.bboExchange = "9c0001";
  params.snapshotPermissions = 3;
  enc_.send(IN::TICK_REQ_PARAMS, params);

  const auto first_tick = core_.scenario.latency.first_tick;
  MarketStream s{i, m.snapshot, Steady::now() + core_.scenario.tick_interval};
  s.delayed = delayed;
  if (first_tick.count() > 0) {
    // The first quote (and a snapshot's end) comes when the latency model says.
    s.due = Steady::now() + first_tick;
    market_.emplace(m.reqId, s);
    return;
  }
  first_quote(m.reqId, s);
  if (m.snapshot) {
    tf::TickSnapshotEnd end;
    end.reqId = m.reqId;
    enc_.send(IN::TICK_SNAPSHOT_END, end);
    return;
  }
  market_.emplace(m.reqId, s);
}

void Session::cancel_market_data(Request& q) {
  // TWS names a cancel for a stream it does not know.
  if (!market_.erase(q.req_id))
    enc_.error(q.req_id, 300, "Can't find EId with tickerId:" + std::to_string(q.req_id));
}

void Session::market_data_type(Request& q) {
  const int type = q.body_as<tf::ReqMarketDataType>().marketDataType;
  if (type < 1 || type > 4) {
    enc_.error(-1, 321,
               "Error validating request: invalid market data type " + std::to_string(type));
    return;
  }
  // A preference for the streams to come: a live stream stays live.
  market_data_type_ = type;
  tf::MarketDataType m;
  m.reqId = -1;
  m.marketDataType = type;
  enc_.send(IN::MARKET_DATA_TYPE, m);
}

// A stream's first answer: the quote of the moment, or on a closed market the figures its last
// session ended with, at once; the stream then stays quiet until the open.
void Session::first_quote(long req_id, MarketStream& s) {
  s.answered = true;
  if (const auto closed = core_.closed_since(*s.instrument))
    send_closing_figures(req_id, s, *closed);
  else if (core_.trading(*s.instrument))
    send_quote(req_id, s);
}

// The last price and size, the close, and the last bid and ask with their sizes, as they
// stood when the session closed.
void Session::send_closing_figures(long req_id, const MarketStream& s, std::int64_t closed) {
  const PriceModel& model = core_.model(*s.instrument);
  const QuoteValues q = model.quote_at(closed - 1, 0);
  const bool traded = s.instrument->sec_type != "CASH";  // forex is quoted, never traded
  const int type = s.delayed ? 3 : 1;
  tf::TickPrice tick;
  tick.reqId = req_id;
  if (traded) {
    tick.tickType = tick_field(4, type);
    tick.price = q.last;
    tick.size = dec(q.last_size);
    enc_.send(IN::TICK_PRICE, tick);
  }
  tick.tickType = tick_field(9, type);
  tick.price = model.mid_at(closed - 1);  // the close of the history's last bar
  tick.size = tws::Decimal::from_int(0);
  enc_.send(IN::TICK_PRICE, tick);
  tick.tickType = tick_field(1, type);
  tick.price = q.bid;
  tick.size = dec(q.bid_size);
  enc_.send(IN::TICK_PRICE, tick);
  tick.tickType = tick_field(2, type);
  tick.price = q.ask;
  tick.size = dec(q.ask_size);
  enc_.send(IN::TICK_PRICE, tick);
}

void Session::send_quote(long req_id, MarketStream& s) {
  const QuoteValues q = core_.quote(*s.instrument, s.sequence++);
  const int type = s.delayed ? 3 : 1;
  tf::TickPrice tick;
  tick.reqId = req_id;
  tick.attrMask = 1;
  tick.tickType = tick_field(1, type);
  tick.price = q.bid;
  tick.size = dec(q.bid_size);
  enc_.send(IN::TICK_PRICE, tick);
  tick.tickType = tick_field(2, type);
  tick.price = q.ask;
  tick.size = dec(q.ask_size);
  enc_.send(IN::TICK_PRICE, tick);
  // Forex is quoted, not traded: TWS streams bid and ask alone for it.
  if (s.instrument->sec_type == "CASH") return;
  tick.attrMask = 0;
  tick.tickType = tick_field(4, type);
  tick.price = q.last;
  tick.size = dec(q.last_size);
  enc_.send(IN::TICK_PRICE, tick);
}

void Session::fill_unlimited_streams() {
  // Producing only while the socket keeps up bounds the buffer; the client's reading pace
  // sets the tick rate.
  if (market_.empty()) return;
  const auto now = Steady::now();
  while (out_.size() - out_pos_ < kHighWater) {
    bool sent = false;
    for (auto& [req_id, s] : market_) {
      if (s.snapshot || s.due > now) continue;  // waiting for its first quote
      if (!s.answered) {
        first_quote(req_id, s);
        continue;
      }
      if (!core_.trading(*s.instrument)) continue;  // a closed market stays quiet
      send_quote(req_id, s);
      sent = true;
    }
    if (!sent) return;
  }
}

void Session::run_market_streams(Steady::time_point now, Steady::time_point& next) {
  const auto interval = core_.scenario.tick_interval;
  if (market_.empty()) return;
  // A snapshot held back by the latency model: its quote and its end, then it is gone.
  for (auto it = market_.begin(); it != market_.end();) {
    auto& [req_id, s] = *it;
    if (!s.snapshot) {
      ++it;
      continue;
    }
    if (s.due > now) {
      next = std::min(next, s.due);
      ++it;
      continue;
    }
    first_quote(req_id, s);
    tf::TickSnapshotEnd end;
    end.reqId = req_id;
    enc_.send(IN::TICK_SNAPSHOT_END, end);
    it = market_.erase(it);
  }
  if (interval.count() == 0) {
    if (out_.size() - out_pos_ < kHighWater / 2) fill_unlimited_streams();
    // Woken again by the socket once the buffer drains, or when a first quote is due.
    for (const auto& [req_id, s] : market_)
      if (s.due > now) next = std::min(next, s.due);
    return;
  }
  for (auto& [req_id, s] : market_) {
    if (s.due <= now) {
      // A client that reads slower than the rate misses quotes, as with a conflating feed,
      // rather than making its buffer grow.
      if (!s.answered)
        first_quote(req_id, s);
      else if (out_.size() - out_pos_ < kHighWater && core_.trading(*s.instrument))
        send_quote(req_id, s);
      s.due += interval;
      if (s.due <= now) s.due = now + interval;  // never catch up in a burst
    }
    next = std::min(next, s.due);
  }
}

}  // namespace twssim
