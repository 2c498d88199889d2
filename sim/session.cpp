#include "sim/session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/decimal_of.h"
#include "sim/historical.h"
#include "sim/notice.h"
#include "sim/time_text.h"
#include "tws/wire/decode_error.h"
#include "tws/wire/handshake.h"
#include "tws/wire/reader.h"

namespace twssim {

namespace {

constexpr std::size_t kHighWater = 1 << 20;  // stop producing streams above this
// Replies still pile up for a client that never reads; past this it is dropped.
constexpr std::size_t kMaxPending = std::size_t{256} << 20;
constexpr double kMaxOrderSize = 1e15;

using tws::IN;

std::string text_of(const nlohmann::json& v) {
  return v.is_string() ? v.get<std::string>() : v.dump();
}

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

// "127.0.0.1:53211", for notices; the request fuzzer's sessions have no socket.
std::string peer_of(int fd) {
  sockaddr_in addr{};
  socklen_t length = sizeof addr;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0 ||
      addr.sin_family != AF_INET)
    return "an unknown peer";
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
}

}  // namespace

Session::Session(Core& core, int fd) : core_(core), fd_(fd) {}

Session::~Session() {
  if (registered_) core_.sessions_by_client.erase(client_id_);
  if (fd_ >= 0) ::close(fd_);
}

bool Session::wants_write() const {
  return out_pos_ < out_.size() || blast_bytes_left_ > 0;
}

void Session::close_after_flush() {
  closing_ = true;
  market_.clear();
  bars_.clear();
  updates_.clear();
  account_subscribed_ = false;
  if (!wants_write()) close_now();
}

void Session::close_now() {
  if (closed_) return;
  closed_ = true;
  if (registered_) {
    core_.sessions_by_client.erase(client_id_);
    registered_ = false;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// ---- I/O ------------------------------------------------------------------------------------

void Session::on_readable() {
  if (closed_) return;
  // A bounded number of reads per wake-up, so one client flooding requests cannot keep the
  // loop from the others.
  for (int reads = 0; reads < 16; ++reads) {
    ssize_t n;
    if (state_ == State::Greeting) {
      char buf[4];
      n = ::recv(fd_, buf, 4 - greeting_.size(), MSG_DONTWAIT);
      if (n > 0) {
        take_greeting(std::string_view(buf, static_cast<std::size_t>(n)));
        if (closed_) return;
        continue;
      }
    } else {
      auto space = frames_.prepare(64 * 1024);
      n = ::recv(fd_, space.data(), space.size(), MSG_DONTWAIT);
      if (n > 0) {
        frames_.commit(static_cast<std::size_t>(n));
        handle_frames();
        if (closed_ || closing_) return;
        if (static_cast<std::size_t>(n) < space.size()) return;
        continue;
      }
    }
    if (n == 0) return close_now();
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) close_now();
    return;
  }
}

void Session::receive(std::string_view bytes) {
  while (!closed_ && state_ == State::Greeting && !bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), 4 - greeting_.size());
    take_greeting(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (closed_ || closing_ || bytes.empty()) return;
  frames_.append(bytes);
  handle_frames();
}

void Session::take_greeting(std::string_view bytes) {
  greeting_.append(bytes);
  if (greeting_.size() == 4) {
    if (greeting_ != tws::wire::kApiPrefix) {
      notice("refused a connection from %s: it does not start with the API prefix",
             peer_of(fd_).c_str());
      return close_now();
    }
    state_ = State::Version;
  }
}

void Session::handle_frames() {
  try {
    while (!closed_ && !closing_) {
      auto frame = frames_.next();
      if (!frame) break;
      handle_frame(*frame);
    }
  } catch (const tws::wire::FramingError&) {
    close_now();  // the byte stream is lost; only this client goes
  }
}

bool Session::send_buffer() {
  while (out_pos_ < out_.size()) {
    const ssize_t n =
        ::send(fd_, out_.data() + out_pos_, out_.size() - out_pos_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      out_pos_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A reader that never quite catches up must not make the buffer grow without end.
      if (out_pos_ >= kHighWater) {
        out_.erase(0, out_pos_);
        out_pos_ = 0;
      }
      return false;
    }
    close_now();
    return false;
  }
  out_.clear();
  out_pos_ = 0;
  return true;
}

bool Session::send_blast() {
  while (blast_bytes_left_ > 0) {
    const std::string& bytes = blast_->bytes;
    const std::size_t chunk = static_cast<std::size_t>(
        std::min<std::uint64_t>(blast_bytes_left_, bytes.size() - blast_pos_));
    const ssize_t n = ::send(fd_, bytes.data() + blast_pos_, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      blast_pos_ = (blast_pos_ + static_cast<std::size_t>(n)) % bytes.size();
      blast_bytes_left_ -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    close_now();
    return false;
  }
  blast_.reset();
  blast_started_ = false;
  return true;
}

bool Session::write_some() {
  if (out_.size() - out_pos_ > kMaxPending) {
    notice("client %d reads too slowly (%zu bytes pending), closing it", client_id_,
           out_.size() - out_pos_);
    close_now();
    return false;
  }
  // What was queued before a blast goes first; once the blast has begun, it goes out whole
  // before anything queued since, so frames never interleave.
  if (blast_started_ && !send_blast()) return false;
  if (!send_buffer()) return false;
  if (blast_bytes_left_ == 0) return true;
  blast_started_ = true;
  return send_blast() && send_buffer();
}

void Session::on_writable() {
  if (closed_) return;
  if (write_some() && closing_) close_now();
}

// ---- streams --------------------------------------------------------------------------------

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

void Session::send_realtime_bar(long req_id, const BarValues& b) {
  tf::RealTimeBar bar;
  bar.reqId = req_id;
  bar.time = b.time;
  bar.open = b.open;
  bar.high = b.high;
  bar.low = b.low;
  bar.close = b.close;
  bar.volume = dec(b.volume);
  bar.wap = dec(b.wap);
  bar.count = b.count;
  enc_.send(IN::REAL_TIME_BARS, bar);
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

Steady::time_point Session::on_timer(Steady::time_point now) {
  Steady::time_point next = now + std::chrono::hours(1);
  if (closed_ || closing_ || state_ != State::Ready) return next;

  const auto interval = core_.scenario.tick_interval;
  if (!market_.empty()) {
    if (interval.count() == 0) {
      if (out_.size() - out_pos_ < kHighWater / 2) fill_unlimited_streams();
      // Woken again by the socket once the buffer drains.
    } else {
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
  }

  const std::int64_t sim_now = core_.now_seconds();
  for (auto& [req_id, s] : bars_) {
    // A fast replay clock may pass several boundaries between two runs: send each bar.
    for (int n = 0; n < 1000 && s.next_boundary <= sim_now; ++n) {
      if (core_.trading_during(*s.instrument, s.next_boundary - 5, s.next_boundary))
        send_realtime_bar(req_id, core_.model(*s.instrument).bar(s.next_boundary - 5, 5));
      s.next_boundary += 5;
    }
    next = std::min(next,
                    now + core_.clock.real_until(SysTime(std::chrono::seconds(s.next_boundary))));
  }
  for (auto& [req_id, s] : updates_) {
    if (s.next_update <= sim_now && !core_.trading(*s.instrument)) s.next_update = sim_now + 5;
    if (s.next_update <= sim_now) {
      const bool daily = s.bar_seconds >= 86400;
      const std::int64_t start = daily ? start_of_day(sim_now, core_.scenario.time_zone)
                                       : sim_now / s.bar_seconds * s.bar_seconds;
      tf::HistoricalDataUpdate u;
      u.reqId = req_id;
      u.bar = to_bar_data(core_.model(*s.instrument).bar(start, sim_now - start + 1),
                          bar_date(start, daily, 1, core_.scenario.time_zone));
      enc_.send(IN::HISTORICAL_DATA_UPDATE, u);
      s.next_update = sim_now + 5;
    }
    next =
        std::min(next, now + core_.clock.real_until(SysTime(std::chrono::seconds(s.next_update))));
  }
  return next;
}

// ---- requests -------------------------------------------------------------------------------

void Session::handle_frame(std::string_view payload) {
  tws::wire::Reader r(payload);
  if (state_ == State::Version) {
    int lo = 0, hi = 0;
    // The shared field lists hold from tws::kMinServerVersion on; below it we would encode
    // wrongly, so such a client is refused outright.
    if (!tws::wire::parse_version_range(payload, lo, hi) || lo > kServerVersion ||
        hi < tws::kMinServerVersion) {
      notice("refused a connection from %s: no common version in '%s'", peer_of(fd_).c_str(),
             std::string(payload.substr(0, 64)).c_str());
      return close_now();
    }
    server_version_ = std::min(hi, kServerVersion);
    enc_.set_server_version(server_version_);
    enc_.hello(server_version_, format_tws_time(core_.now_seconds(), core_.scenario.time_zone));
    state_ = State::AwaitStart;
    return;
  }
  int msg_id = 0;
  Request q;
  try {
    msg_id = r.read_int();
    q = decode_request(msg_id, r, server_version_);
  } catch (const tws::wire::DecodeError& e) {
    enc_.error(q.req_id, 320,
               "Error reading request. Message id " + std::to_string(msg_id) + ": " + e.what());
    return;
  }
  if (q.name.empty()) {
    enc_.error(-1, 505, "Fatal Error: Unknown message id " + std::to_string(msg_id) + ".");
    return;
  }
  if (state_ == State::AwaitStart && q.name != "startApi") {
    enc_.error(-1, 504, "Not connected");
    return;
  }
  handle_request(q);
}

void Session::run_scripted(const nlohmann::json& action, const Request* context) {
  // A scripted message that cannot be built is the scenario's mistake: say so and go on.
  try {
    run_action(action, context);
  } catch (const std::exception& e) {
    notice("scripted message %s failed: %s", action.dump().c_str(), e.what());
  }
}

void Session::handle_request(Request& q) {
  nlohmann::json line = q.json;
  line["clientId"] = q.name == "startApi" ? q.json["clientId"].get<int>() : client_id_;
  core_.record(line);

  const FiredRule fired = core_.fire(q.name, q.json);
  for (const auto& action : fired.before) run_scripted(action, &q);
  if (fired.answer && !closed_) {
    try {
      answer(q);
    } catch (const std::invalid_argument& e) {
      enc_.error(q.req_id, 321, std::string("Error validating request: ") + e.what());
    }
  }
  for (const auto& action : fired.send) {
    if (closed_) break;
    run_scripted(action, &q);
  }
  if (fired.drop) close_after_flush();
}

void Session::answer(Request& q) {
  const std::string& n = q.name;
  if (n == "startApi") return start_api(q);
  if (n == "reqIds") {
    tf::NextValidId m;
    m.orderId = core_.scenario.fixed_next_valid_id.value_or(core_.next_order_id);
    return enc_.send(IN::NEXT_VALID_ID, m);
  }
  if (n == "reqCurrentTime") {
    tf::CurrentTime m;
    m.time = core_.now_seconds();
    return enc_.send(IN::CURRENT_TIME, m);
  }
  if (n == "reqContractDetails") return contract_details(q);
  if (n == "reqMktData") return market_data(q);
  if (n == "cancelMktData") {
    // TWS names a cancel for a stream it does not know.
    if (!market_.erase(q.req_id))
      enc_.error(q.req_id, 300, "Can't find EId with tickerId:" + std::to_string(q.req_id));
    return;
  }
  if (n == "reqMarketDataType") {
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
    return;
  }
  if (n == "reqRealTimeBars") return realtime_bars(q);
  if (n == "cancelRealTimeBars") {
    bars_.erase(q.req_id);
    return;
  }
  if (n == "reqHistoricalData") return historical_data(q);
  if (n == "cancelHistoricalData") {
    // Only kept-up-to-date downloads are still open; a finished one is unknown to TWS.
    if (!updates_.erase(q.req_id))
      enc_.error(q.req_id, 366,
                 "No historical data query found for ticker id:" + std::to_string(q.req_id));
    return;
  }
  if (n == "placeOrder") return place_order(q);
  if (n == "cancelOrder") {
    std::vector<OrderEvent> events;
    core_.orders.cancel(client_id_, static_cast<int>(q.req_id), events);
    return core_.route(events);
  }
  if (n == "reqAccountUpdates") return account_updates(q);
  if (n == "reqOpenOrders") {
    for (const auto& [order_id, placed] : placed_) {
      if (const OrderState* s = core_.orders.find(client_id_, static_cast<int>(order_id));
          s && s->working())
        send_open_order(*s, s->status);
    }
    tf::VersionOnly end;
    return enc_.send(IN::OPEN_ORDER_END, end);
  }
}

void Session::start_api(const Request& q) {
  const int id = std::get<tf::StartApi>(q.body).clientId;
  if (core_.sessions_by_client.count(id)) {
    notice("refused a connection from %s: client id %d is already in use", peer_of(fd_).c_str(),
           id);
    enc_.error(-1, 326,
               "Unable to connect as the client id is already in use. Retry with a unique "
               "client id.");
    return close_after_flush();
  }
  client_id_ = id;
  core_.sessions_by_client[id] = this;
  registered_ = true;
  state_ = State::Ready;

  tf::NextValidId next;
  next.orderId = core_.scenario.fixed_next_valid_id.value_or(core_.next_order_id);
  enc_.send(IN::NEXT_VALID_ID, next);
  tf::ManagedAccounts accounts;
  accounts.accountsList = core_.account.id();
  enc_.send(IN::MANAGED_ACCTS, accounts);
  enc_.error(-1, 2104, "Market data farm connection is OK:usfarm");
  enc_.error(-1, 2106, "HMDS data farm connection is OK:ushmds");
  enc_.error(-1, 2158, "Sec-def data farm connection is OK:secdefnj");
}

const Instrument* Session::resolve(const tws::Contract& c, long req_id) {
  ContractQuery query{c.conId,    c.symbol,   c.secType,    c.lastTradeDateOrContractMonth,
                      c.exchange, c.currency, c.localSymbol};
  const auto found = match_instruments(core_.universe, query);
  if (found.empty()) {
    enc_.error(req_id, 200, "No security definition has been found for the request");
    return nullptr;
  }
  if (found.size() > 1) {
    enc_.error(req_id, 200,
               "The contract description specified for " + c.symbol + " is ambiguous.");
    return nullptr;
  }
  return found.front();
}

void Session::send_contract_data(long req_id, const Instrument& i, const std::string& exchange,
                                 const nlohmann::json& overrides) {
  tf::ContractData m;
  m.reqId = req_id;
  m.details = details_of(
      i,
      format_tws_date(core_.now_seconds(),
                      i.time_zone_id.empty() ? core_.scenario.time_zone : i.time_zone_id),
      core_.scenario.exchange_rules);
  if (!exchange.empty()) m.details.contract.exchange = exchange;
  // Scenario overrides: contract fields and the few detail fields tests change.
  auto& c = m.details.contract;
  auto& d = m.details;
  for (const auto& [key, v] : overrides.items()) {
    if (key == "symbol")
      c.symbol = text_of(v);
    else if (key == "secType")
      c.secType = text_of(v);
    else if (key == "exchange")
      c.exchange = text_of(v);
    else if (key == "currency")
      c.currency = text_of(v);
    else if (key == "lastTradeDateOrContractMonth")
      c.lastTradeDateOrContractMonth = text_of(v);
    else if (key == "localSymbol")
      c.localSymbol = text_of(v);
    else if (key == "primaryExchange")
      c.primaryExchange = text_of(v);
    else if (key == "multiplier")
      c.multiplier = text_of(v);
    else if (key == "conId")
      c.conId = v.get<long>();
    else if (key == "minTick")
      d.minTick = v.get<double>();
    else if (key == "longName")
      d.longName = text_of(v);
    else if (key == "timeZoneId")
      d.timeZoneId = text_of(v);
    else if (key == "tradingHours")
      d.tradingHours = text_of(v);
    else if (key == "liquidHours")
      d.liquidHours = text_of(v);
    else
      throw std::invalid_argument("contract_details cannot override \"" + key + "\"");
  }
  enc_.send(IN::CONTRACT_DATA, m);
}

void Session::contract_details(const Request& q) {
  const auto& m = std::get<tf::ReqContractDetails>(q.body);
  const auto& c = m.contract;
  ContractQuery query{c.conId,    c.symbol,   c.secType,    c.lastTradeDateOrContractMonth,
                      c.exchange, c.currency, c.localSymbol};
  const auto found = match_instruments(core_.universe, query);
  if (found.empty()) {
    enc_.error(m.reqId, 200, "No security definition has been found for the request");
    return;
  }
  for (const Instrument* i : found)
    send_contract_data(m.reqId, *i, c.exchange, nlohmann::json::object());
  tf::ContractDataEnd end;
  end.reqId = m.reqId;
  enc_.send(IN::CONTRACT_DATA_END, end);
}

void Session::market_data(const Request& q) {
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

void Session::realtime_bars(const Request& q) {
  const auto& m = std::get<tf::ReqRealTimeBars>(q.body);
  if (m.barSize != 5)
    throw std::invalid_argument("realtime bars are 5 seconds, not " + std::to_string(m.barSize));
  static const char* shows[] = {"TRADES", "MIDPOINT", "BID", "ASK", "AGGTRADES"};
  if (std::none_of(std::begin(shows), std::end(shows),
                   [&](const char* s) { return m.whatToShow == s; }))
    throw std::invalid_argument("invalid whatToShow for realtime bars: " + m.whatToShow);
  if (bars_.count(m.reqId)) {
    enc_.error(m.reqId, 322, "Error processing request.-'bR' : cause - Duplicate ticker id");
    return;
  }
  const Instrument* i = resolve(m.contract, m.reqId);
  if (!i) return;
  const std::int64_t now = core_.now_seconds();
  bars_[m.reqId] = BarStream{i, now / 5 * 5 + 5};
}

void Session::historical_data(const Request& q) {
  const auto& m = std::get<tf::ReqHistoricalData>(q.body);
  const Instrument* i = resolve(m.contract, m.reqId);
  if (!i) return;
  if (i->sec_type == "CASH" && m.whatToShow == "TRADES") {
    enc_.error(m.reqId, 162,
               "Historical Market Data Service error message:No historical market data for " +
                   i->symbol + "/CASH@" + i->exchange + " Last 0");
    return;
  }
  if (m.keepUpToDate && !m.endDateTime.empty())
    throw std::invalid_argument("End date not supported with live updates");
  HistoricalAnswer a;
  try {
    a = historical_bars(
        core_.model(*i), {m.endDateTime, m.durationStr, m.barSizeSetting, m.formatDate},
        core_.now_seconds(), core_.scenario.time_zone,
        [&](std::int64_t from, std::int64_t to) { return core_.trading_during(*i, from, to); });
  } catch (const std::invalid_argument& e) {
    enc_.error(m.reqId, 162,
               std::string("Historical Market Data Service error message:") + e.what());
    return;
  }
  tf::HistoricalData h;
  h.reqId = m.reqId;
  h.startDateStr = a.start;
  h.endDateStr = a.end;
  h.bars = std::move(a.bars);
  enc_.send(IN::HISTORICAL_DATA, h);
  if (m.keepUpToDate) updates_[m.reqId] = UpdateStream{i, a.bar_seconds, core_.now_seconds() + 5};
}

void Session::place_order(Request& q) {
  auto& m = std::get<tf::PlaceOrder>(q.body);
  const double quantity = m.order.totalQuantity.is_set() ? m.order.totalQuantity.to_double() : 0;
  // Sizes are doubles from here on and go back out as decimals; far beyond any real order
  // neither holds them exactly.
  if (std::abs(quantity) > kMaxOrderSize)
    throw std::invalid_argument("order size out of range: " + m.order.totalQuantity.to_string());
  const Instrument* i = resolve(m.contract, m.orderId);
  if (!i) return;
  // Order ids are ints (checked when decoded); the one after INT_MAX stays INT_MAX.
  core_.next_order_id =
      static_cast<int>(std::clamp<long>(m.orderId + 1, core_.next_order_id, INT_MAX));
  if (!core_.hours.empty() && !fits_board_lot(*i, quantity)) {
    enc_.error(m.orderId, kBoardLotError, board_lot_error(*i, quantity));
    return;
  }
  PlacedOrder placed;
  placed.contract = contract_of(*i);
  placed.order = m.order;
  placed.order.orderId = m.orderId;
  placed.order.clientId = client_id_;
  if (placed.order.account.empty()) placed.order.account = core_.account.id();
  placed_[m.orderId] = placed;

  OrderTicket t;
  t.client_id = client_id_;
  t.order_id = static_cast<int>(m.orderId);
  t.instrument = i;
  t.action = m.order.action;
  t.order_type = m.order.orderType;
  t.quantity = quantity;
  t.limit_price = m.order.lmtPrice == tws::UNSET_DOUBLE ? 0 : m.order.lmtPrice;
  t.aux_price = m.order.auxPrice == tws::UNSET_DOUBLE ? 0 : m.order.auxPrice;
  t.tif = m.order.tif;
  t.account = placed.order.account;
  std::vector<OrderEvent> events;
  core_.orders.place(t, core_.quote(*i), core_.now_seconds(), events, core_.trading(*i));
  core_.route(events);
}

void Session::send_open_order(const OrderState& state, const std::string& status) {
  auto it = placed_.find(state.ticket.order_id);
  if (it == placed_.end()) return;
  tf::OpenOrder m;
  m.contract = it->second.contract;
  m.order = it->second.order;
  m.order.permId = state.perm_id;
  m.order.totalQuantity = dec(state.ticket.quantity);
  m.order.filledQuantity = dec(state.filled);
  m.orderState.status = status;
  m.orderState.commissionAndFeesCurrency = state.ticket.instrument->currency;
  enc_.send(IN::OPEN_ORDER, m);
}

void Session::send_order_event(const OrderEvent& e) {
  if (closed_ || closing_) return;
  const OrderState& o = e.order;
  switch (e.kind) {
    case OrderEvent::Kind::OpenOrder:
      return send_open_order(o, o.status);
    case OrderEvent::Kind::OrderStatus: {
      tf::OrderStatus m;
      m.orderId = o.ticket.order_id;
      m.status = o.status;
      m.filled = dec(o.filled);
      m.remaining = dec(o.remaining());
      m.avgFillPrice = o.average_price;
      m.permId = o.perm_id;
      m.lastFillPrice = o.last_fill_price;
      m.clientId = o.ticket.client_id;
      return enc_.send(IN::ORDER_STATUS, m);
    }
    case OrderEvent::Kind::Execution: {
      tf::ExecutionData m;
      m.reqId = -1;
      m.contract = contract_of(*o.ticket.instrument);
      auto& x = m.execution;
      x.orderId = o.ticket.order_id;
      x.execId = e.fill.exec_id;
      x.time = format_tws_time(e.fill.time, core_.scenario.time_zone);
      x.acctNumber = o.ticket.account;
      x.exchange = o.ticket.instrument->exchange == "SMART" ? o.ticket.instrument->primary_exchange
                                                            : o.ticket.instrument->exchange;
      x.side = o.ticket.action == "BUY" ? "BOT" : "SLD";
      x.shares = dec(e.fill.shares);
      x.price = e.fill.price;
      x.permId = o.perm_id;
      x.clientId = o.ticket.client_id;
      x.cumQty = dec(e.fill.cum_qty);
      x.avgPrice = e.fill.avg_price;
      x.lastLiquidity = 2;
      return enc_.send(IN::EXECUTION_DATA, m);
    }
    case OrderEvent::Kind::Commission: {
      tf::CommissionAndFees m;
      m.report.execId = e.fill.exec_id;
      m.report.commissionAndFees = e.fill.commission;
      m.report.currency = e.fill.commission_currency;
      // TWS leaves realized P&L unset on a fill that only opens a position.
      m.report.realizedPNL = e.fill.realized_pnl.value_or(tws::UNSET_DOUBLE);
      return enc_.send(IN::COMMISSION_AND_FEES_REPORT, m);
    }
    case OrderEvent::Kind::Error:
      return enc_.error(e.order.ticket.order_id, e.error_code, e.error_text);
  }
}

void Session::account_updates(const Request& q) {
  const auto& m = std::get<tf::ReqAccountUpdates>(q.body);
  account_subscribed_ = m.subscribe;
  if (m.subscribe) send_account_snapshot(true);
}

void Session::account_changed() {
  if (account_subscribed_ && !closing_) send_account_snapshot(false);
}

void Session::send_account_snapshot(bool with_end) {
  const auto mark = [this](const Instrument& i) {
    return core_.model(i).mid_at(core_.now_seconds());
  };
  const std::string& account = core_.account.id();
  for (const auto& v : core_.account.values(mark)) {
    tf::AccountValue m;
    m.key = v.key;
    m.val = v.value;
    m.currency = v.currency;
    m.accountName = account;
    enc_.send(IN::ACCT_VALUE, m);
  }
  for (const auto& p : core_.account.portfolio(mark)) {
    tf::PortfolioValue m;
    m.contract = contract_of(*p.instrument);
    m.position = dec(p.position);
    m.marketPrice = p.market_price;
    m.marketValue = p.market_value;
    m.averageCost = p.average_cost;
    m.unrealizedPNL = p.unrealized_pnl;
    m.realizedPNL = p.realized_pnl;
    m.accountName = account;
    enc_.send(IN::PORTFOLIO_VALUE, m);
  }
  tf::AccountUpdateTime t;
  t.timeStamp = format_tws_time(core_.now_seconds(), core_.scenario.time_zone).substr(9, 5);
  enc_.send(IN::ACCT_UPDATE_TIME, t);
  if (with_end) {
    tf::AccountDownloadEnd end;
    end.accountName = account;
    enc_.send(IN::ACCT_DOWNLOAD_END, end);
  }
}

}  // namespace twssim
