// Market data: quote streams and snapshots, and the market data type they are sent as.
#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>

#include "sim/calendar.h"
#include "sim/civil_date.h"
#include "sim/decimal_of.h"
#include "sim/session_market.h"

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
    case 6:
      return 72;  // delayed high
    case 7:
      return 73;
    case 8:
      return 74;  // delayed volume
    case 9:
      return 75;  // delayed close
    case 14:
      return 76;  // delayed open
    case 45:
      return 88;  // delayed last timestamp
    default:
      return base;
  }
}

// Sends the bid then the ask, with their sizes, on `tick` as the caller filled it.
void send_bid_ask(Outgoing& enc, tf::TickPrice& tick, const QuoteValues& q, int type) {
  tick.tickType = tick_field(1, type);
  tick.price = q.bid;
  tick.size = decimal_of(q.bid_size);
  enc.send(IN::TICK_PRICE, tick);
  tick.tickType = tick_field(2, type);
  tick.price = q.ask;
  tick.size = decimal_of(q.ask_size);
  enc.send(IN::TICK_PRICE, tick);
}

// The generic ticks TWS accepts for stocks and the like; those outside 165, 233 and 236 are
// accepted and send nothing here.
constexpr int kKnownGenericTicks[] = {100, 101, 104, 105, 106, 162, 165, 221, 225, 232,
                                      233, 236, 256, 258, 291, 292, 293, 294, 295, 318,
                                      375, 411, 456, 460, 577, 586, 588, 595, 619};

// Reads a generic tick list ("233,236"); returns the first entry TWS would refuse.
std::optional<std::string> read_generic_ticks(const std::string& list, bool& rt_volume,
                                              bool& shortable, bool& misc_stats) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    const std::string item = list.substr(pos, end - pos);
    pos = end + 1;
    if (item.empty()) continue;
    int id = -1;
    try {
      std::size_t used = 0;
      id = std::stoi(item, &used);
      if (used != item.size()) id = -1;
    } catch (const std::exception&) {
      id = -1;
    }
    if (std::find(std::begin(kKnownGenericTicks), std::end(kKnownGenericTicks), id) ==
        std::end(kKnownGenericTicks))
      return item;
    rt_volume |= id == 233;
    shortable |= id == 236;
    misc_stats |= id == 165;
  }
  return std::nullopt;
}

}  // namespace

void MarketDataRequests::market_data(Request& q) {
  const auto& m = q.body_as<tf::ReqMktData>();
  if (id_in_use(streams_.quote_streams, m.reqId, "bW")) return;
  const Instrument* i = session_.resolve(m.contract, m.reqId);
  if (!i) return;
  QuoteStream s{i, m.snapshot, Steady::now() + core_.scenario.tick_interval};
  if (m.snapshot && !m.genericTickList.empty()) {
    to_client_.error(
        m.reqId, 321,
        "Error validating request.-'bW' : cause - Snapshot market data subscription is "
        "not applicable to generic ticks");
    return;
  }
  if (const auto bad =
          read_generic_ticks(m.genericTickList, s.rt_volume, s.shortable, s.misc_stats)) {
    to_client_.error(m.reqId, 321,
                     "Error validating request.-'bW' : cause - Incorrect generic tick list of " +
                         *bad + ".  Legal ones for (" + i->sec_type +
                         ") are: 100(Option Volume),101(Option Open Interest),104(Historical "
                         "Volatility),105(Average Opt Volume),106(Option Implied Volatility),"
                         "165(Miscellaneous Stats),221/220(Creditman Mark Price),225(Auction),"
                         "233(RTVolume),236(inventory),258/47(Fundamentals),293(Trade Count),"
                         "294(Trade Rate),295(Volume Rate),411(rthistvol),456/59(IBDividends)");
    return;
  }
  // Live data wherever the account has it; delayed only where it has not and the client
  // asked for delayed data.
  const bool wants_delayed = streams_.data_type == 3 || streams_.data_type == 4;
  if (i->market_data == "none") {
    to_client_.error(m.reqId, 354, "Requested market data is not subscribed.");
    return;
  }
  const bool delayed = i->market_data == "delayed";
  if (delayed && !wants_delayed) {
    to_client_.error(m.reqId, 10089,
                     "Requested market data requires additional subscription for API. See link in "
                     "'Market Data Connections' dialog for more details.Delayed market data is "
                     "available." +
                         i->symbol + " " + calendar_exchange(*i) + "/TOP/ALL");
    return;
  }
  const int lines = core_.scenario.limits.market_data_lines;
  if (lines > 0 && !m.snapshot &&
      streams_.quote_streams.size() >= static_cast<std::size_t>(lines)) {
    to_client_.error(m.reqId, 101, "Max number of tickers has been reached");
    return;
  }
  if (delayed)
    to_client_.error(m.reqId, 10167,
                     "Requested market data is not subscribed. Displaying delayed market data.");
  tf::MarketDataType type;
  type.reqId = m.reqId;
  type.marketDataType = delayed ? 3 : 1;
  to_client_.send(IN::MARKET_DATA_TYPE, type);
  tf::TickReqParams params;
  params.reqId = m.reqId;
  params.minTick = i->min_tick;
  params.bboExchange = "9c0001";
  params.snapshotPermissions = 3;
  to_client_.send(IN::TICK_REQ_PARAMS, params);

  const auto first_tick = core_.scenario.latency.first_tick;
  s.delayed = delayed;
  if (first_tick.count() > 0) {
    // The first quote (and a snapshot's end) comes when the latency model says.
    s.due = Steady::now() + first_tick;
    streams_.quote_streams.emplace(m.reqId, s);
    return;
  }
  first_quote(m.reqId, s);
  if (m.snapshot) {
    tf::TickSnapshotEnd end;
    end.reqId = m.reqId;
    to_client_.send(IN::TICK_SNAPSHOT_END, end);
    return;
  }
  streams_.quote_streams.emplace(m.reqId, s);
}

void MarketDataRequests::cancel_market_data(Request& q) {
  // TWS names a cancel for a stream it does not know.
  if (!streams_.quote_streams.erase(q.req_id))
    to_client_.error(q.req_id, 300, "Can't find EId with tickerId:" + std::to_string(q.req_id));
}

void MarketDataRequests::market_data_type(Request& q) {
  const int type = q.body_as<tf::ReqMarketDataType>().marketDataType;
  if (type < 1 || type > 4) {
    to_client_.error(-1, 321,
                     "Error validating request: invalid market data type " + std::to_string(type));
    return;
  }
  // A preference for the streams to come: a live stream stays live.
  streams_.data_type = type;
  tf::MarketDataType m;
  m.reqId = -1;
  m.marketDataType = type;
  to_client_.send(IN::MARKET_DATA_TYPE, m);
}

// A stream's first answer: the quote of the moment, or on a closed market the figures its last
// session ended with, at once; the stream then stays quiet until the open.
void MarketDataRequests::first_quote(long req_id, QuoteStream& s) {
  s.answered = true;
  s.sent.reset();
  if (s.instrument->halted) {
    // Halted (tick 49: 1 a halt, 2 a volatility halt): no quotes until the scenario lifts it.
    tf::TickGeneric halted;
    halted.reqId = req_id;
    halted.tickType = 49;
    halted.value = s.instrument->halted;
    to_client_.send(IN::TICK_GENERIC, halted);
    return;
  }
  if (const auto closed = core_.closed_since(*s.instrument))
    send_closing_figures(req_id, s, *closed);
  else if (core_.trading(*s.instrument)) {
    // The day's volume so far, which each trade then adds to (RT volume, tick type 8).
    const std::int64_t now = core_.now_seconds();
    const std::int64_t start = utc_day_start(now);
    const BarValues day = core_.model(*s.instrument).bar(start, now - start + 1);
    s.day_volume = day.volume;
    s.day_notional = day.wap * day.volume;
    send_quote(req_id, s);
    send_day_figures(req_id, s, day);
  }
}

// Once after a live stream's first quote: the day's high, low, volume and open, the previous
// day's close, and what the generic ticks asked for (shortable, week ranges).
void MarketDataRequests::send_day_figures(long req_id, const QuoteStream& s, const BarValues& day) {
  const PriceModel& model = core_.model(*s.instrument);
  const std::int64_t start = day.time;
  const int type = s.delayed ? 3 : 1;
  const bool traded = s.instrument->sec_type != "CASH";
  tf::TickPrice tick;
  tick.reqId = req_id;
  tick.size = tws::Decimal::from_int(0);
  const auto price = [&](int base, double value) {
    tick.tickType = tick_field(base, type);
    tick.price = value;
    to_client_.send(IN::TICK_PRICE, tick);
  };
  price(6, day.high);
  price(7, day.low);
  if (traded) {
    tf::TickSize volume;
    volume.reqId = req_id;
    volume.tickType = tick_field(8, type);
    volume.size = decimal_of(s.day_volume);  // with the first trade
    to_client_.send(IN::TICK_SIZE, volume);
  }
  price(9, model.mid_at(start - 1));
  price(14, day.open);
  if (s.shortable && traded) {
    tf::TickGeneric g;
    g.reqId = req_id;
    g.tickType = 46;  // shortable: above 2.5, shares are available to borrow
    g.value = 3;
    to_client_.send(IN::TICK_GENERIC, g);
  }
  if (s.misc_stats) {
    // 13-, 26- and 52-week lows and highs of the daily closes, then the average daily volume.
    int base = 15;
    for (const int weeks : {13, 26, 52}) {
      double lo = model.mid_at(start - 1), hi = lo;
      for (int d = 2; d <= weeks * 7; ++d) {
        const double close = model.mid_at(start - (d - 1) * 86400 - 1);
        lo = std::min(lo, close);
        hi = std::max(hi, close);
      }
      price(base, lo);
      price(base + 1, hi);
      base += 2;
    }
    if (traded) {
      const BarValues month = model.bar(start - 90 * 86400, 90 * 86400);
      tf::TickSize avg;
      avg.reqId = req_id;
      avg.tickType = 21;
      avg.size = decimal_of(std::round(month.volume / 90));
      to_client_.send(IN::TICK_SIZE, avg);
    }
  }
}

// The last price and size, the close, and the last bid and ask with their sizes, as they
// stood when the session closed.
void MarketDataRequests::send_closing_figures(long req_id, const QuoteStream& s,
                                              std::int64_t closed) {
  const PriceModel& model = core_.model(*s.instrument);
  const QuoteValues q = model.quote_at(closed - 1, 0);
  const bool traded = s.instrument->sec_type != "CASH";  // forex is quoted, never traded
  const int type = s.delayed ? 3 : 1;
  tf::TickPrice tick;
  tick.reqId = req_id;
  if (traded) {
    tick.tickType = tick_field(4, type);
    tick.price = q.last;
    tick.size = decimal_of(q.last_size);
    to_client_.send(IN::TICK_PRICE, tick);
  }
  tick.tickType = tick_field(9, type);
  tick.price = model.mid_at(closed - 1);  // the close of the history's last bar
  tick.size = tws::Decimal::from_int(0);
  to_client_.send(IN::TICK_PRICE, tick);
  send_bid_ask(to_client_, tick, q, type);
}

// Each update sends what moved: a price that changed as its price tick (carrying its size), a
// size that changed at an unchanged price as a size tick alone (bid 0, ask 3, last 5), as TWS
// does; every update is a trade, so its last size (and time) always goes out.
void MarketDataRequests::send_quote(long req_id, QuoteStream& s) {
  const QuoteValues q = core_.quote(*s.instrument, s.sequence++);
  const int type = s.delayed ? 3 : 1;
  const std::optional<QuoteValues> before = s.sent;
  s.sent = q;
  tf::TickPrice tick;
  tick.reqId = req_id;
  tf::TickSize size;
  size.reqId = req_id;
  const auto side = [&](int price_type, int size_type, double price, double amount,
                        double old_price, double old_amount, int mask) {
    if (!before || price != old_price) {
      tick.tickType = tick_field(price_type, type);
      tick.price = price;
      tick.size = decimal_of(amount);
      tick.attrMask = mask;
      to_client_.send(IN::TICK_PRICE, tick);
    } else if (amount != old_amount || price_type == 4) {
      size.tickType = tick_field(size_type, type);
      size.size = decimal_of(amount);
      to_client_.send(IN::TICK_SIZE, size);
    }
  };
  const QuoteValues was = before.value_or(QuoteValues{});
  side(1, 0, q.bid, q.bid_size, was.bid, was.bid_size, 1);
  side(2, 3, q.ask, q.ask_size, was.ask, was.ask_size, 1);
  // Forex is quoted, not traded: TWS streams bid and ask alone for it.
  if (s.instrument->sec_type == "CASH") return;
  side(4, 5, q.last, q.last_size, was.last, was.last_size, 0);
  const std::int64_t now = core_.now_seconds();
  tf::TickString stamp;
  stamp.reqId = req_id;
  stamp.tickType = tick_field(45, type);
  stamp.value = std::to_string(now);
  to_client_.send(IN::TICK_STRING, stamp);
  if (s.rt_volume) {
    // price;size;time in ms;total volume;VWAP;filled by a single market maker
    s.day_volume += q.last_size;
    s.day_notional += q.last * q.last_size;
    std::ostringstream rt;
    rt.precision(10);  // a coin's price keeps its cents
    rt << q.last << ';' << q.last_size << ';' << now * 1000 << ';' << s.day_volume << ';' << q.last
       << ";false";
    stamp.tickType = 48;
    stamp.value = rt.str();
    to_client_.send(IN::TICK_STRING, stamp);
  }
}

void MarketDataRequests::fill_unlimited_streams() {
  // Producing only while the socket keeps up bounds the buffer; the client's reading pace
  // sets the tick rate.
  if (streams_.quote_streams.empty()) return;
  const auto now = Steady::now();
  while (!session_.backlogged()) {
    bool sent = false;
    for (auto& [req_id, s] : streams_.quote_streams) {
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

void MarketDataRequests::run_quote_streams(Steady::time_point now, Steady::time_point& next) {
  const auto interval = core_.scenario.tick_interval;
  if (streams_.quote_streams.empty()) return;
  // A snapshot held back by the latency model: its quote and its end, then it is gone.
  for (auto it = streams_.quote_streams.begin(); it != streams_.quote_streams.end();) {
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
    to_client_.send(IN::TICK_SNAPSHOT_END, end);
    it = streams_.quote_streams.erase(it);
  }
  if (interval.count() == 0) {
    if (session_.unsent_bytes() < SessionContext::kHighWater / 2) fill_unlimited_streams();
    // Woken again by the socket once the buffer drains, or when a first quote is due.
    for (const auto& [req_id, s] : streams_.quote_streams)
      if (s.due > now) next = std::min(next, s.due);
    return;
  }
  for (auto& [req_id, s] : streams_.quote_streams) {
    if (s.due <= now) {
      // A client that reads slower than the rate misses quotes, as with a conflating feed,
      // rather than making its buffer grow.
      if (!s.answered)
        first_quote(req_id, s);
      else if (!session_.backlogged() && core_.trading(*s.instrument))
        send_quote(req_id, s);
      s.due += interval;
      if (s.due <= now) s.due = now + interval;  // never catch up in a burst
    }
    next = std::min(next, s.due);
  }
}

void MarketDataRequests::run_streams(Steady::time_point now, Steady::time_point& next) {
  run_quote_streams(now, next);
  run_depth_streams(now, next);
  run_tick_by_tick(now, next);
}

}  // namespace twssim
