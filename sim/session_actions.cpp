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

constexpr int kBlastFrames = 4096;

using tws::IN;

template <class T>
T value(const nlohmann::json& j, const char* key, T fallback) {
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? fallback : it->get<T>();
}

}  // namespace

void Session::start_blast(const std::vector<long>& req_ids, std::uint64_t count) {
  if (blast_bytes_left_ > 0) throw std::invalid_argument("a blast is already running");
  auto stream = std::make_shared<BlastStream>();
  tws::wire::Writer w;
  for (int n = 0; n < kBlastFrames; ++n) {
    tf::TickPrice t;
    t.reqId = req_ids[static_cast<std::size_t>(n) % req_ids.size()];
    t.tickType = n % 2 ? 2 : 1;
    t.price = snap_to_tick(100 + 0.01 * (n % 100), 0.01);
    t.size = tws::Decimal::from_int(100 + n % 7);
    t.attrMask = 1;
    w.begin();
    w(IN::TICK_PRICE);
    walk(w, t, server_version_);
    stream->bytes.append(w.finish());
    stream->frame_ends.push_back(stream->bytes.size());
  }
  const std::uint64_t whole = count / kBlastFrames;
  const std::uint64_t rest = count % kBlastFrames;
  blast_bytes_left_ = whole * stream->bytes.size() + (rest ? stream->frame_ends[rest - 1] : 0);
  blast_pos_ = 0;
  blast_ = std::move(stream);
}

void Session::run_action(const nlohmann::json& action, const Request* ctx) {
  if (closed_) return;
  const std::string name = action.begin().key();
  const nlohmann::json& body = action.begin().value();
  const long ctx_id = ctx ? ctx->req_id : -1;
  const long req_id = value<long>(body, "reqId", ctx_id);
  const long order_id = value<long>(body, "orderId", ctx_id);

  if (name == "realtime_bar") {
    BarValues b;
    b.time = value<std::int64_t>(body, "time", core_.now_seconds() / 5 * 5);
    b.open = value<double>(body, "open", 0);
    b.high = value<double>(body, "high", b.open);
    b.low = value<double>(body, "low", b.open);
    b.close = value<double>(body, "close", b.open);
    b.volume = value<double>(body, "volume", 0);
    b.wap = value<double>(body, "wap", b.close);
    b.count = value<int>(body, "count", 0);
    send_realtime_bar(req_id, b);
  } else if (name == "tick_price") {
    tf::TickPrice t;
    t.reqId = req_id;
    t.tickType = body["field"].get<int>();
    t.price = value<double>(body, "price", 0);
    t.size = dec(value<double>(body, "size", 0));
    t.attrMask = value<int>(body, "attrib", 0);
    enc_.send(IN::TICK_PRICE, t);
  } else if (name == "tick_size") {
    tf::TickSize t;
    t.reqId = req_id;
    t.tickType = body["field"].get<int>();
    t.size = dec(value<double>(body, "size", 0));
    enc_.send(IN::TICK_SIZE, t);
  } else if (name == "tick_string") {
    tf::TickString t;
    t.reqId = req_id;
    t.tickType = value<int>(body, "field", 45);
    t.value = value<std::string>(body, "value", "");
    enc_.send(IN::TICK_STRING, t);
  } else if (name == "historical_bars") {
    tf::HistoricalData h;
    h.reqId = req_id;
    h.startDateStr = value<std::string>(body, "start", "");
    h.endDateStr = value<std::string>(body, "end", "");
    for (const auto& b : body.value("bars", nlohmann::json::array())) {
      tws::BarData d;
      d.date = b.value("date", "");
      d.open = b.value("open", 0.0);
      d.high = b.value("high", d.open);
      d.low = b.value("low", d.open);
      d.close = b.value("close", d.open);
      d.volume = dec(b.value("volume", 0.0));
      d.wap = dec(b.value("wap", d.close));
      d.barCount = b.value("count", 0);
      h.bars.push_back(d);
    }
    enc_.send(IN::HISTORICAL_DATA, h);
  } else if (name == "order_status") {
    tf::OrderStatus m;
    m.orderId = order_id;
    m.status = value<std::string>(body, "status", "Submitted");
    m.filled = dec(value<double>(body, "filled", 0));
    m.remaining = dec(value<double>(body, "remaining", 0));
    m.avgFillPrice = value<double>(body, "avgFillPrice", 0);
    m.permId = value<long long>(body, "permId", 0);
    m.parentId = value<int>(body, "parentId", 0);
    m.lastFillPrice = value<double>(body, "lastFillPrice", 0);
    m.clientId = value<int>(body, "clientId", client_id_);
    m.whyHeld = value<std::string>(body, "whyHeld", "");
    m.mktCapPrice = value<double>(body, "mktCapPrice", 0);
    enc_.send(IN::ORDER_STATUS, m);
  } else if (name == "open_order") {
    tf::OpenOrder m;
    if (ctx) {
      if (const auto* p = std::get_if<tf::PlaceOrder>(&ctx->body)) {
        m.contract = p->contract;
        m.order = p->order;
      }
    }
    if (auto it = placed_.find(order_id); it != placed_.end()) {
      m.contract = it->second.contract;
      m.order = it->second.order;
    }
    m.order.orderId = order_id;
    m.order.clientId = client_id_;
    m.order.permId = value<long long>(body, "permId", 0);
    m.orderState.status = value<std::string>(body, "status", "Submitted");
    enc_.send(IN::OPEN_ORDER, m);
  } else if (name == "execution") {
    tf::ExecutionData m;
    m.reqId = value<long>(body, "reqId", -1);
    const long con_id = value<long>(body, "conId", 0);
    const Instrument* inst = nullptr;
    for (const auto& i : core_.universe)
      if (i.con_id == con_id) inst = &i;
    if (inst) {
      m.contract = contract_of(*inst);
    } else if (auto it = placed_.find(order_id); it != placed_.end()) {
      m.contract = it->second.contract;
    } else if (ctx) {
      if (const auto* p = std::get_if<tf::PlaceOrder>(&ctx->body)) m.contract = p->contract;
    }
    auto& x = m.execution;
    x.orderId = order_id;
    x.execId = value<std::string>(body, "execId", "");
    x.time = value<std::string>(body, "time",
                                format_tws_time(core_.now_seconds(), core_.scenario.time_zone));
    x.acctNumber = core_.account.id();
    x.exchange = value<std::string>(body, "exchange", m.contract.exchange);
    x.side = value<std::string>(body, "side", "BOT");
    x.shares = dec(value<double>(body, "shares", 0));
    x.price = value<double>(body, "price", 0);
    x.permId = value<long long>(body, "permId", 0);
    x.clientId = value<int>(body, "clientId", client_id_);
    x.cumQty = dec(value<double>(body, "cumQty", value<double>(body, "shares", 0)));
    x.avgPrice = value<double>(body, "avgPrice", x.price);
    enc_.send(IN::EXECUTION_DATA, m);
  } else if (name == "commission") {
    tf::CommissionAndFees m;
    m.report.execId = value<std::string>(body, "execId", "");
    m.report.commissionAndFees = value<double>(body, "commission", 0);
    m.report.currency = value<std::string>(body, "currency", "USD");
    m.report.realizedPNL = value<double>(body, "realizedPNL", tws::UNSET_DOUBLE);
    enc_.send(IN::COMMISSION_AND_FEES_REPORT, m);
  } else if (name == "error") {
    enc_.error(value<long>(body, "id", ctx_id), body["code"].get<int>(),
               value<std::string>(body, "message", ""),
               value<std::string>(body, "advancedOrderRejectJson", ""));
  } else if (name == "next_valid_id") {
    tf::NextValidId m;
    m.orderId = value<long>(body, "orderId", core_.next_order_id);
    enc_.send(IN::NEXT_VALID_ID, m);
  } else if (name == "contract_details") {
    const Instrument* inst = nullptr;
    const long con_id = value<long>(body, "conId", 0);
    std::string exchange;
    if (con_id) {
      for (const auto& i : core_.universe)
        if (i.con_id == con_id) inst = &i;
    } else if (ctx) {
      if (const auto* p = std::get_if<tf::ReqContractDetails>(&ctx->body)) {
        const auto& c = p->contract;
        const auto found = match_instruments(
            core_.universe, {c.conId, c.symbol, c.secType, c.lastTradeDateOrContractMonth,
                             c.exchange, c.currency, c.localSymbol});
        if (!found.empty()) inst = found.front();
        exchange = c.exchange;
      }
    }
    if (!inst) throw std::invalid_argument("contract_details: no instrument to describe");
    send_contract_data(req_id, *inst, exchange, body.value("override", nlohmann::json::object()));
  } else if (name == "contract_details_end") {
    tf::ContractDataEnd m;
    m.reqId = req_id;
    enc_.send(IN::CONTRACT_DATA_END, m);
  } else if (name == "market_data_type") {
    tf::MarketDataType m;
    m.reqId = req_id;
    m.marketDataType = value<int>(body, "type", 1);
    enc_.send(IN::MARKET_DATA_TYPE, m);
  } else if (name == "account_value") {
    tf::AccountValue m;
    m.key = value<std::string>(body, "key", "");
    m.val = value<std::string>(body, "value", "");
    m.currency = value<std::string>(body, "currency", "");
    m.accountName = value<std::string>(body, "account", core_.account.id());
    enc_.send(IN::ACCT_VALUE, m);
  } else if (name == "account_download_end") {
    tf::AccountDownloadEnd m;
    m.accountName = value<std::string>(body, "account", core_.account.id());
    enc_.send(IN::ACCT_DOWNLOAD_END, m);
  } else if (name == "managed_accounts") {
    tf::ManagedAccounts m;
    m.accountsList = value<std::string>(body, "accounts", core_.account.id());
    enc_.send(IN::MANAGED_ACCTS, m);
  } else if (name == "blast") {
    std::vector<long> ids = body.value("reqIds", std::vector<long>{});
    if (ids.empty()) ids.push_back(req_id);
    start_blast(ids, body["count"].get<std::uint64_t>());
  } else if (name == "drop") {
    close_after_flush();
  }
}

}  // namespace twssim
