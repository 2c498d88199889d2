// Market data: quote streams and snapshots, and the market data type they are sent as.
#include <algorithm>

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
    default:
      return base;
  }
}

}  // namespace

void Session::market_data(Request& q) {
  const auto& m = std::get<tf::ReqMktData>(q.body);
  if (market_.count(m.reqId)) {
    enc_.error(m.reqId, 322, "Error processing request.-'bW' : cause - Duplicate ticker id");
    return;
  }
  const Instrument* i = resolve(m.contract, m.reqId);
  if (!i) return;
  tf::MarketDataType type;
  type.reqId = m.reqId;
  type.marketDataType = market_data_type_;
  enc_.send(IN::MARKET_DATA_TYPE, type);
  tf::TickReqParams params;
  params.reqId = m.reqId;
  params.minTick = i->min_tick;
  params.bboExchange = "9c0001";
  params.snapshotPermissions = 3;
  enc_.send(IN::TICK_REQ_PARAMS, params);

  MarketStream s{i, m.snapshot, Steady::now() + core_.scenario.tick_interval};
  if (core_.trading(*i)) send_quote(m.reqId, s);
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
  const int type = std::get<tf::ReqMarketDataType>(q.body).marketDataType;
  if (type < 1 || type > 4) {
    enc_.error(-1, 321,
               "Error validating request: invalid market data type " + std::to_string(type));
    return;
  }
  market_data_type_ = type;
  tf::MarketDataType m;
  m.reqId = -1;
  m.marketDataType = type;
  enc_.send(IN::MARKET_DATA_TYPE, m);
  for (const auto& [req_id, s] : market_) {
    m.reqId = req_id;
    enc_.send(IN::MARKET_DATA_TYPE, m);
  }
}

void Session::send_quote(long req_id, MarketStream& s) {
  const QuoteValues q = core_.quote(*s.instrument, s.sequence++);
  tf::TickPrice tick;
  tick.reqId = req_id;
  tick.attrMask = 1;
  tick.tickType = tick_field(1, market_data_type_);
  tick.price = q.bid;
  tick.size = dec(q.bid_size);
  enc_.send(IN::TICK_PRICE, tick);
  tick.tickType = tick_field(2, market_data_type_);
  tick.price = q.ask;
  tick.size = dec(q.ask_size);
  enc_.send(IN::TICK_PRICE, tick);
  tick.attrMask = 0;
  tick.tickType = tick_field(4, market_data_type_);
  tick.price = q.last;
  tick.size = dec(q.last_size);
  enc_.send(IN::TICK_PRICE, tick);
}

void Session::fill_unlimited_streams() {
  // Producing only while the socket keeps up bounds the buffer; the client's reading pace
  // sets the tick rate.
  if (market_.empty()) return;
  while (out_.size() - out_pos_ < kHighWater) {
    bool sent = false;
    for (auto& [req_id, s] : market_) {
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
  if (interval.count() == 0) {
    if (out_.size() - out_pos_ < kHighWater / 2) fill_unlimited_streams();
    // Woken again by the socket once the buffer drains.
    return;
  }
  for (auto& [req_id, s] : market_) {
    if (s.snapshot) continue;
    if (s.due <= now) {
      // A client that reads slower than the rate misses quotes, as with a conflating feed,
      // rather than making its buffer grow.
      if (out_.size() - out_pos_ < kHighWater && core_.trading(*s.instrument))
        send_quote(req_id, s);
      s.due += interval;
      if (s.due <= now) s.due = now + interval;  // never catch up in a burst
    }
    next = std::min(next, s.due);
  }
}

}  // namespace twssim
