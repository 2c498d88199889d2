// Scripted messages: what a scenario rule or the control API asks a session to send, with
// request and order ids taken from the triggering request unless the message gives them.
#include <memory>
#include <stdexcept>

#include "sim/decimal_of.h"
#include "sim/price_grid.h"
#include "sim/session.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

// Turns one scripted JSON action into a TWS message for this session's client. run_action takes
// the action's first key as the message name, works out the ids, and passes both to the matching
// handler in Scripted's table. Most handlers fill a message struct from the body, with a default
// for what it leaves out, and send it through the session's to_client. Bars and contract data go
// through the session's own answering code instead, and a blast only prepares a buffer and a byte
// budget in the session's blast_ fields.
constexpr int kBlastFrames = 4096;

using tws::IN;

// An explicit null counts as missing, where nlohmann's own value() would throw on it for a number
// or string. A present value of the wrong type still throws from get. The fallback is an ordinary
// argument, so it is computed even when the key is there.
template <class T>
T value(const nlohmann::json& j, const char* key, T fallback) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? fallback : it->get<T>();
}

}  // namespace

// A scripted message's body and the ids it answers with.
struct ScriptedArgs {
  // Refers into the action passed to run_action, so the args must not outlive that call.
  const nlohmann::json& body;
  // Null when no request triggered the action; handlers check it before reading the request.
  const Request* ctx;
  // The triggering request's id, or -1 without one.
  long ctx_id;
  long req_id;
  // Falls back to the request id, just as req_id does, because the id of an order request is its
  // order id.
  long order_id;
};

// One handler per scripted message; a friend of Session, so a handler reaches what the
// session's own answers use.
struct Scripted {
  using Handler = void (*)(Session& s, const ScriptedArgs& a);
  static const std::unordered_map<std::string_view, Handler>& handlers();

  static void realtime_bar(Session& s, const ScriptedArgs& a) {
    BarValues b;
    // Integer division rounds down to the 5-second grid: 1003 / 5 * 5 gives 1000.
    b.time = value<std::int64_t>(a.body, "time", s.core_.now_seconds() / 5 * 5);
    b.open = value<double>(a.body, "open", 0);
    // The open stands in for a missing high, low or close, and the close for a missing wap. With
    // open 10 and high 12 alone, low, close and wap are all 10.
    b.high = value<double>(a.body, "high", b.open);
    b.low = value<double>(a.body, "low", b.open);
    b.close = value<double>(a.body, "close", b.open);
    b.volume = value<double>(a.body, "volume", 0);
    b.wap = value<double>(a.body, "wap", b.close);
    b.count = value<int>(a.body, "count", 0);
    s.bars_.send_realtime_bar(a.req_id, b);
  }

  static void tick_price(Session& s, const ScriptedArgs& a) {
    tf::TickPrice t;
    t.reqId = a.req_id;
    t.tickType = a.body["field"].get<int>();
    t.price = value<double>(a.body, "price", 0);
    t.size = decimal_of(value<double>(a.body, "size", 0));
    t.attrMask = value<int>(a.body, "attrib", 0);
    s.context_.to_client.send(IN::TICK_PRICE, t);
  }

  static void tick_size(Session& s, const ScriptedArgs& a) {
    tf::TickSize t;
    t.reqId = a.req_id;
    t.tickType = a.body["field"].get<int>();
    t.size = decimal_of(value<double>(a.body, "size", 0));
    s.context_.to_client.send(IN::TICK_SIZE, t);
  }

  static void tick_string(Session& s, const ScriptedArgs& a) {
    tf::TickString t;
    t.reqId = a.req_id;
    t.tickType = value<int>(a.body, "field", 45);
    t.value = value<std::string>(a.body, "value", "");
    s.context_.to_client.send(IN::TICK_STRING, t);
  }

  static void historical_bars(Session& s, const ScriptedArgs& a) {
    tf::HistoricalData h;
    h.reqId = a.req_id;
    h.startDateStr = value<std::string>(a.body, "start", "");
    h.endDateStr = value<std::string>(a.body, "end", "");
    // Without "bars" the loop has nothing to do and the answer goes out with an empty list.
    for (const auto& b : a.body.value("bars", nlohmann::json::array())) {
      tws::BarData d;
      d.date = b.value("date", "");
      d.open = b.value("open", 0.0);
      d.high = b.value("high", d.open);
      d.low = b.value("low", d.open);
      d.close = b.value("close", d.open);
      d.volume = decimal_of(b.value("volume", 0.0));
      d.wap = decimal_of(b.value("wap", d.close));
      d.barCount = b.value("count", 0);
      h.bars.push_back(d);
    }
    s.context_.to_client.send(IN::HISTORICAL_DATA, h);
  }

  static void order_status(Session& s, const ScriptedArgs& a) {
    tf::OrderStatus m;
    m.orderId = a.order_id;
    m.status = value<std::string>(a.body, "status", "Submitted");
    m.filled = decimal_of(value<double>(a.body, "filled", 0));
    m.remaining = decimal_of(value<double>(a.body, "remaining", 0));
    m.avgFillPrice = value<double>(a.body, "avgFillPrice", 0);
    m.permId = value<long long>(a.body, "permId", 0);
    m.parentId = value<int>(a.body, "parentId", 0);
    m.lastFillPrice = value<double>(a.body, "lastFillPrice", 0);
    m.clientId = value<int>(a.body, "clientId", s.context_.client_id);
    m.whyHeld = value<std::string>(a.body, "whyHeld", "");
    m.mktCapPrice = value<double>(a.body, "mktCapPrice", 0);
    s.context_.to_client.send(IN::ORDER_STATUS, m);
  }

  // Describes an order from up to two sources, the later one winning: the triggering place-order
  // request, then the session's record of the order. With neither, contract and order keep their
  // defaults and the message is still sent.
  static void open_order(Session& s, const ScriptedArgs& a) {
    tf::OpenOrder m;
    if (a.ctx) {
      // The pointer form of any_cast yields null for a request of another type, so any trigger may
      // script this message.
      if (const auto* p = std::any_cast<tf::PlaceOrder>(&a.ctx->body)) {
        m.contract = p->contract;
        m.order = p->order;
      }
    }
    if (const OrderRecord* placed = s.core_.trades.order(s.context_.client_id, a.order_id)) {
      m.contract = placed->contract;
      m.order = placed->order;
    }
    // Set after the copies above, which would otherwise overwrite these ids. permId becomes 0
    // unless the message gives one, whatever the copied order held.
    m.order.orderId = a.order_id;
    m.order.clientId = s.context_.client_id;
    m.order.permId = value<long long>(a.body, "permId", 0);
    m.orderState.status = value<std::string>(a.body, "status", "Submitted");
    s.context_.to_client.send(IN::OPEN_ORDER, m);
  }

  static void execution(Session& s, const ScriptedArgs& a) {
    tf::ExecutionData m;
    // Defaults to -1 rather than to the triggering request's id: a scripted fill counts as
    // unsolicited unless the message names a request.
    m.reqId = value<long>(a.body, "reqId", -1);
    const long con_id = value<long>(a.body, "conId", 0);
    const Instrument* inst = nullptr;
    for (const auto& i : s.core_.universe)
      if (i.con_id == con_id) inst = &i;
    // The contract comes from the instrument with the given conId, else from the recorded order,
    // else from the triggering place-order request. If none applies it stays empty and the
    // execution is sent all the same.
    if (inst) {
      m.contract = contract_of(*inst);
    } else if (const OrderRecord* placed = s.core_.trades.order(s.context_.client_id, a.order_id)) {
      m.contract = placed->contract;
    } else if (a.ctx) {
      if (const auto* p = std::any_cast<tf::PlaceOrder>(&a.ctx->body)) m.contract = p->contract;
    }
    auto& x = m.execution;
    x.orderId = a.order_id;
    x.execId = value<std::string>(a.body, "execId", "");
    x.time = value<std::string>(a.body, "time",
                                format_tws_time(s.core_.now_seconds(), s.core_.scenario.time_zone));
    x.acctNumber = s.core_.account.id();
    // Reads the contract's exchange as fallback, so the contract has to be settled first.
    x.exchange = value<std::string>(a.body, "exchange", m.contract.exchange);
    x.side = value<std::string>(a.body, "side", "BOT");
    x.shares = decimal_of(value<double>(a.body, "shares", 0));
    x.price = value<double>(a.body, "price", 0);
    x.permId = value<long long>(a.body, "permId", 0);
    x.clientId = value<int>(a.body, "clientId", s.context_.client_id);
    // A lone fill describes itself: shares 50 at price 10 give cumQty 50 and, below, avgPrice 10.
    x.cumQty = decimal_of(value<double>(a.body, "cumQty", value<double>(a.body, "shares", 0)));
    x.avgPrice = value<double>(a.body, "avgPrice", x.price);
    s.context_.to_client.send(IN::EXECUTION_DATA, m);
  }

  static void commission(Session& s, const ScriptedArgs& a) {
    tf::CommissionAndFees m;
    m.report.execId = value<std::string>(a.body, "execId", "");
    m.report.commissionAndFees = value<double>(a.body, "commission", 0);
    m.report.currency = value<std::string>(a.body, "currency", "USD");
    // UNSET_DOUBLE is the API's mark for a value not given, which keeps a missing figure distinct
    // from a real profit of 0.
    m.report.realizedPNL = value<double>(a.body, "realizedPNL", tws::UNSET_DOUBLE);
    s.context_.to_client.send(IN::COMMISSION_AND_FEES_REPORT, m);
  }

  static void error(Session& s, const ScriptedArgs& a) {
    // The id is read from "id", not "reqId", and falls back to the triggering request's id, or -1
    // without one.
    s.context_.to_client.error(value<long>(a.body, "id", a.ctx_id), a.body["code"].get<int>(),
                               value<std::string>(a.body, "message", ""),
                               value<std::string>(a.body, "advancedOrderRejectJson", ""));
  }

  static void next_valid_id(Session& s, const ScriptedArgs& a) {
    tf::NextValidId m;
    m.orderId = value<long>(a.body, "orderId", s.core_.next_order_id(s.context_.client_id));
    s.context_.to_client.send(IN::NEXT_VALID_ID, m);
  }

  static void contract_details(Session& s, const ScriptedArgs& a) {
    const Instrument* inst = nullptr;
    const long con_id = value<long>(a.body, "conId", 0);
    std::string exchange;
    // A conId in the message decides alone: if the universe lacks it, the request is not tried and
    // the throw below follows. The exchange then stays empty, since only the request path sets it.
    if (con_id) {
      for (const auto& i : s.core_.universe)
        if (i.con_id == con_id) inst = &i;
    } else if (a.ctx) {
      if (const auto* p = std::any_cast<tf::ReqContractDetails>(&a.ctx->body)) {
        const auto& c = p->contract;
        const auto found = match_instruments(
            s.core_.universe, {c.conId, c.symbol, c.secType, c.lastTradeDateOrContractMonth,
                               c.exchange, c.currency, c.localSymbol});
        // A request may match several instruments; just the first is described, so a script
        // wanting more sends one message per conId.
        if (!found.empty()) inst = found.front();
        exchange = c.exchange;
      }
    }
    if (!inst) throw std::invalid_argument("contract_details: no instrument to describe");
    s.reference_.send_contract_data(a.req_id, *inst, exchange,
                                    a.body.value("override", nlohmann::json::object()));
  }

  static void contract_details_end(Session& s, const ScriptedArgs& a) {
    tf::ContractDataEnd m;
    m.reqId = a.req_id;
    s.context_.to_client.send(IN::CONTRACT_DATA_END, m);
  }

  static void market_data_type(Session& s, const ScriptedArgs& a) {
    tf::MarketDataType m;
    m.reqId = a.req_id;
    m.marketDataType = value<int>(a.body, "type", 1);
    s.context_.to_client.send(IN::MARKET_DATA_TYPE, m);
  }

  static void account_value(Session& s, const ScriptedArgs& a) {
    tf::AccountValue m;
    m.key = value<std::string>(a.body, "key", "");
    m.val = value<std::string>(a.body, "value", "");
    m.currency = value<std::string>(a.body, "currency", "");
    m.accountName = value<std::string>(a.body, "account", s.core_.account.id());
    s.context_.to_client.send(IN::ACCT_VALUE, m);
  }

  static void account_download_end(Session& s, const ScriptedArgs& a) {
    tf::AccountDownloadEnd m;
    m.accountName = value<std::string>(a.body, "account", s.core_.account.id());
    s.context_.to_client.send(IN::ACCT_DOWNLOAD_END, m);
  }

  static void managed_accounts(Session& s, const ScriptedArgs& a) {
    tf::ManagedAccounts m;
    m.accountsList = value<std::string>(a.body, "accounts", s.core_.account.id());
    s.context_.to_client.send(IN::MANAGED_ACCTS, m);
  }

  static void blast(Session& s, const ScriptedArgs& a) {
    std::vector<long> ids = a.body.value("reqIds", std::vector<long>{});
    // start_blast takes a remainder by the number of ids, so the list must not be empty.
    if (ids.empty()) ids.push_back(a.req_id);
    s.start_blast(ids, a.body["count"].get<std::uint64_t>());
  }

  static void drop(Session& s, const ScriptedArgs&) { s.close_after_flush(); }
};

// The table is built on the first call and shared by all sessions. Its string_view keys point at
// literals, which live as long as the program. A new handler needs an entry here, or run_action
// passes over its name in silence.
const std::unordered_map<std::string_view, Scripted::Handler>& Scripted::handlers() {
  static const std::unordered_map<std::string_view, Handler> table = {
      {"realtime_bar", &Scripted::realtime_bar},
      {"tick_price", &Scripted::tick_price},
      {"tick_size", &Scripted::tick_size},
      {"tick_string", &Scripted::tick_string},
      {"historical_bars", &Scripted::historical_bars},
      {"order_status", &Scripted::order_status},
      {"open_order", &Scripted::open_order},
      {"execution", &Scripted::execution},
      {"commission", &Scripted::commission},
      {"error", &Scripted::error},
      {"next_valid_id", &Scripted::next_valid_id},
      {"contract_details", &Scripted::contract_details},
      {"contract_details_end", &Scripted::contract_details_end},
      {"market_data_type", &Scripted::market_data_type},
      {"account_value", &Scripted::account_value},
      {"account_download_end", &Scripted::account_download_end},
      {"managed_accounts", &Scripted::managed_accounts},
      {"blast", &Scripted::blast},
      {"drop", &Scripted::drop},
  };
  return table;
}

// Encodes one block of kBlastFrames price ticks and sets how many bytes of it, repeated, make up
// count messages. The cost in memory thus stays the same however large count is. req_ids must hold
// at least one id.
void Session::start_blast(const std::vector<long>& req_ids, std::uint64_t count) {
  // Bytes left over mean the current block is still being sent; replacing it would cut that stream
  // short.
  if (blast_bytes_left_ > 0) throw std::invalid_argument("a blast is already running");
  auto stream = std::make_shared<BlastStream>();
  tws::wire::Writer w;
  for (int n = 0; n < kBlastFrames; ++n) {
    tf::TickPrice t;
    // Ids take turns: with three ids, frames 0, 1, 2, 3 carry the first, second, third and first
    // again.
    t.reqId = req_ids[static_cast<std::size_t>(n) % req_ids.size()];
    t.tickType = n % 2 ? 2 : 1;
    // Prices run from 100.00 to 100.99 and start over, so frame 150 has 100.50; snapping removes
    // the floating-point residue of the sum.
    t.price = snap_to_tick(100 + 0.01 * (n % 100), 0.01);
    t.size = tws::Decimal::from_int(100 + n % 7);
    t.attrMask = 1;
    w.begin();
    w(IN::TICK_PRICE);
    // The encoding depends on the session's server version, so a block suits sessions of that
    // version.
    walk(w, t, server_version_);
    stream->bytes.append(w.finish());
    // Holds the running end offset of each frame: frames of 40 and 42 bytes give 40 and 82.
    stream->frame_ends.push_back(stream->bytes.size());
  }
  const std::uint64_t whole = count / kBlastFrames;
  const std::uint64_t rest = count % kBlastFrames;
  // A count of 10000 is 2 whole blocks and 1808 frames more, so the budget is twice the block plus
  // frame_ends[1807]. It ends exactly on a frame boundary, provided sending starts at position 0.
  // The test on rest avoids index -1 when count is a multiple of 4096.
  blast_bytes_left_ = whole * stream->bytes.size() + (rest ? stream->frame_ends[rest - 1] : 0);
  blast_pos_ = 0;
  blast_ = std::move(stream);
}

// The action must be an object with at least one entry; entries after the first are ignored.
// Nothing happens on a closed session or for a name without a handler, while exceptions from a
// handler pass to the caller.
void Session::run_action(const nlohmann::json& action, const Request* ctx) {
  if (context_.closed) return;
  const std::string name = action.begin().key();
  const nlohmann::json& body = action.begin().value();
  const long ctx_id = ctx ? ctx->req_id : -1;
  const ScriptedArgs args{body, ctx, ctx_id, value<long>(body, "reqId", ctx_id),
                          value<long>(body, "orderId", ctx_id)};
  const auto& handlers = Scripted::handlers();
  if (auto it = handlers.find(name); it != handlers.end()) it->second(*this, args);
}

}  // namespace twssim
