#include "sim/tests/recording_wrapper.h"

#include <algorithm>

namespace twssim::testing {

namespace {
std::string text(const tws::Decimal& d) {
  return d.to_string();
}
}  // namespace

void RecordingWrapper::push(Json event) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
}

std::vector<Json> RecordingWrapper::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<Json> RecordingWrapper::of(const std::string& cb) const {
  std::vector<Json> out;
  std::lock_guard lock(mu_);
  for (const auto& e : events_)
    if (e["cb"] == cb) out.push_back(e);
  return out;
}

std::vector<Json> RecordingWrapper::wait(const std::string& cb, std::size_t count,
                                         std::chrono::milliseconds timeout,
                                         std::function<bool(const Json&)> where) const {
  std::vector<Json> out;
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] {
    out.clear();
    for (const auto& e : events_)
      if (e["cb"] == cb && (!where || where(e))) out.push_back(e);
    return out.size() >= count;
  });
  return out;
}

void RecordingWrapper::tickPrice(tws::TickerId id, tws::TickType field, double price,
                                 const tws::TickAttrib& a) {
  push({{"cb", "tickPrice"},
        {"id", id},
        {"field", field},
        {"price", price},
        {"canAutoExecute", a.canAutoExecute}});
}
void RecordingWrapper::tickSize(tws::TickerId id, tws::TickType field, tws::Decimal size) {
  push({{"cb", "tickSize"}, {"id", id}, {"field", field}, {"size", text(size)}});
}
void RecordingWrapper::tickString(tws::TickerId id, tws::TickType field, const std::string& value) {
  push({{"cb", "tickString"}, {"id", id}, {"field", field}, {"value", value}});
}
void RecordingWrapper::marketDataType(tws::TickerId id, int type) {
  push({{"cb", "marketDataType"}, {"id", id}, {"type", type}});
}
void RecordingWrapper::tickSnapshotEnd(int id) {
  push({{"cb", "tickSnapshotEnd"}, {"id", id}});
}
void RecordingWrapper::currentTime(long time) {
  push({{"cb", "currentTime"}, {"time", time}});
}
void RecordingWrapper::orderStatus(tws::OrderId id, const std::string& status, tws::Decimal filled,
                                   tws::Decimal remaining, double avg, long long perm, int,
                                   double last, int client, const std::string&, double) {
  push({{"cb", "orderStatus"},
        {"orderId", id},
        {"status", status},
        {"filled", text(filled)},
        {"remaining", text(remaining)},
        {"avgFillPrice", avg},
        {"permId", perm},
        {"lastFillPrice", last},
        {"clientId", client}});
}
void RecordingWrapper::openOrder(tws::OrderId id, const tws::Contract& c, const tws::Order& o,
                                 const tws::OrderState& s) {
  push({{"cb", "openOrder"},
        {"orderId", id},
        {"permId", o.permId},
        {"localSymbol", c.localSymbol},
        {"conId", c.conId},
        {"status", s.status},
        {"action", o.action},
        {"orderType", o.orderType},
        {"totalQuantity", text(o.totalQuantity)},
        {"account", o.account}});
}
void RecordingWrapper::execDetails(int req_id, const tws::Contract& c, const tws::Execution& e) {
  push({{"cb", "execDetails"},
        {"reqId", req_id},
        {"orderId", e.orderId},
        {"execId", e.execId},
        {"time", e.time},
        {"side", e.side},
        {"shares", text(e.shares)},
        {"price", e.price},
        {"permId", e.permId},
        {"cumQty", text(e.cumQty)},
        {"avgPrice", e.avgPrice},
        {"acctNumber", e.acctNumber},
        {"conId", c.conId},
        {"symbol", c.symbol}});
}
void RecordingWrapper::commissionAndFeesReport(const tws::CommissionAndFeesReport& r) {
  push({{"cb", "commissionAndFeesReport"},
        {"execId", r.execId},
        {"commission", r.commissionAndFees},
        {"currency", r.currency}});
}
void RecordingWrapper::updateAccountValue(const std::string& key, const std::string& val,
                                          const std::string& currency, const std::string& account) {
  push({{"cb", "updateAccountValue"},
        {"key", key},
        {"val", val},
        {"currency", currency},
        {"account", account}});
}
void RecordingWrapper::updatePortfolio(const tws::Contract& c, tws::Decimal position, double price,
                                       double value, double cost, double unrealized,
                                       double realized, const std::string& account) {
  push({{"cb", "updatePortfolio"},
        {"conId", c.conId},
        {"symbol", c.symbol},
        {"position", text(position)},
        {"marketPrice", price},
        {"marketValue", value},
        {"averageCost", cost},
        {"unrealizedPNL", unrealized},
        {"realizedPNL", realized},
        {"account", account}});
}
void RecordingWrapper::openOrderEnd() {
  push({{"cb", "openOrderEnd"}});
}
void RecordingWrapper::completedOrder(const tws::Contract& c, const tws::Order& o,
                                      const tws::OrderState& s) {
  push({{"cb", "completedOrder"},
        {"permId", o.permId},
        {"localSymbol", c.localSymbol},
        {"action", o.action},
        {"totalQuantity", text(o.totalQuantity)},
        {"filledQuantity", text(o.filledQuantity)},
        {"status", s.status},
        {"completedTime", s.completedTime},
        {"completedStatus", s.completedStatus}});
}
void RecordingWrapper::completedOrdersEnd() {
  push({{"cb", "completedOrdersEnd"}});
}
void RecordingWrapper::execDetailsEnd(int req_id) {
  push({{"cb", "execDetailsEnd"}, {"reqId", req_id}});
}
void RecordingWrapper::accountSummary(int req_id, const std::string& account,
                                      const std::string& tag, const std::string& value,
                                      const std::string& currency) {
  push({{"cb", "accountSummary"},
        {"reqId", req_id},
        {"account", account},
        {"tag", tag},
        {"value", value},
        {"currency", currency}});
}
void RecordingWrapper::accountSummaryEnd(int req_id) {
  push({{"cb", "accountSummaryEnd"}, {"reqId", req_id}});
}
void RecordingWrapper::position(const std::string& account, const tws::Contract& c,
                                tws::Decimal pos, double avg_cost) {
  push({{"cb", "position"},
        {"account", account},
        {"conId", c.conId},
        {"symbol", c.symbol},
        {"position", text(pos)},
        {"avgCost", avg_cost}});
}
void RecordingWrapper::positionEnd() {
  push({{"cb", "positionEnd"}});
}
void RecordingWrapper::accountUpdateMulti(int req_id, const std::string& account,
                                          const std::string& model, const std::string& key,
                                          const std::string& value, const std::string& currency) {
  push({{"cb", "accountUpdateMulti"},
        {"reqId", req_id},
        {"account", account},
        {"modelCode", model},
        {"key", key},
        {"value", value},
        {"currency", currency}});
}
void RecordingWrapper::accountUpdateMultiEnd(int req_id) {
  push({{"cb", "accountUpdateMultiEnd"}, {"reqId", req_id}});
}
void RecordingWrapper::pnl(int req_id, double daily, double unrealized, double realized) {
  push({{"cb", "pnl"},
        {"reqId", req_id},
        {"dailyPnL", daily},
        {"unrealizedPnL", unrealized},
        {"realizedPnL", realized}});
}
void RecordingWrapper::pnlSingle(int req_id, tws::Decimal pos, double daily, double unrealized,
                                 double realized, double value) {
  push({{"cb", "pnlSingle"},
        {"reqId", req_id},
        {"pos", text(pos)},
        {"dailyPnL", daily},
        {"unrealizedPnL", unrealized},
        {"realizedPnL", realized},
        {"value", value}});
}
void RecordingWrapper::updateAccountTime(const std::string& t) {
  push({{"cb", "updateAccountTime"}, {"time", t}});
}
void RecordingWrapper::accountDownloadEnd(const std::string& account) {
  push({{"cb", "accountDownloadEnd"}, {"account", account}});
}
void RecordingWrapper::managedAccounts(const std::string& accounts) {
  push({{"cb", "managedAccounts"}, {"accounts", accounts}});
}
void RecordingWrapper::contractDetails(int req_id, const tws::ContractDetails& d) {
  const auto& c = d.contract;
  push({{"cb", "contractDetails"},
        {"reqId", req_id},
        {"conId", c.conId},
        {"symbol", c.symbol},
        {"secType", c.secType},
        {"exchange", c.exchange},
        {"currency", c.currency},
        {"localSymbol", c.localSymbol},
        {"expiry", c.lastTradeDateOrContractMonth},
        {"multiplier", c.multiplier},
        {"minTick", d.minTick},
        {"longName", d.longName},
        {"timeZoneId", d.timeZoneId},
        {"tradingHours", d.tradingHours}});
}
void RecordingWrapper::contractDetailsEnd(int req_id) {
  push({{"cb", "contractDetailsEnd"}, {"reqId", req_id}});
}
void RecordingWrapper::historicalData(tws::TickerId id, const tws::BarData& b) {
  push({{"cb", "historicalData"},
        {"id", id},
        {"date", b.date},
        {"open", b.open},
        {"high", b.high},
        {"low", b.low},
        {"close", b.close},
        {"volume", text(b.volume)},
        {"wap", text(b.wap)},
        {"count", b.barCount}});
}
void RecordingWrapper::historicalDataEnd(int id, const std::string& start, const std::string& end) {
  push({{"cb", "historicalDataEnd"}, {"id", id}, {"start", start}, {"end", end}});
}
void RecordingWrapper::historicalDataUpdate(tws::TickerId id, const tws::BarData& b) {
  push({{"cb", "historicalDataUpdate"}, {"id", id}, {"date", b.date}, {"close", b.close}});
}
void RecordingWrapper::realtimeBar(tws::TickerId id, long time, double open, double high,
                                   double low, double close, tws::Decimal volume, tws::Decimal wap,
                                   int count) {
  push({{"cb", "realtimeBar"},
        {"id", id},
        {"time", time},
        {"open", open},
        {"high", high},
        {"low", low},
        {"close", close},
        {"volume", text(volume)},
        {"wap", text(wap)},
        {"count", count}});
}
void RecordingWrapper::nextValidId(tws::OrderId id) {
  push({{"cb", "nextValidId"}, {"orderId", id}});
}
void RecordingWrapper::error(int id, long long, int code, const std::string& text,
                             const std::string&) {
  push({{"cb", "error"}, {"id", id}, {"code", code}, {"text", text}});
}
void RecordingWrapper::connectionClosed() {
  push({{"cb", "connectionClosed"}});
}

Connection::Connection(int port, int client_id) {
  client_.setMaxMessagesPerSecond(0);
  connected_ = client_.connect("127.0.0.1", port, client_id);
  if (connected_) loop_ = std::thread([this] { client_.run(); });
}

Connection::~Connection() {
  client_.disconnect();
  if (loop_.joinable()) loop_.join();
}

tws::Contract contract(const char* symbol, const char* sec_type, const char* exchange,
                       const char* currency, const char* expiry) {
  tws::Contract c;
  c.symbol = symbol;
  c.secType = sec_type;
  c.exchange = exchange;
  c.currency = currency;
  c.lastTradeDateOrContractMonth = expiry;
  return c;
}

}  // namespace twssim::testing
