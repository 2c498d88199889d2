#include "tws/tools/json_wrapper.h"

namespace tws::tools {

namespace {
Json line(const char* cb) {
  Json j = Json::object();
  j["cb"] = cb;
  return j;
}
}  // namespace

void JsonWrapper::print(const Json& j) {
  // Texts from TWS may hold bytes that are not UTF-8; replace them rather than lose the line.
  out_.write_line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool JsonWrapper::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [&] { return ready_ || loop_ended_; });
  return ready_;
}

void JsonWrapper::mark_loop_ended() {
  {
    std::lock_guard lock(mu_);
    loop_ended_ = true;
  }
  changed_.notify_all();
}

bool JsonWrapper::wait_loop_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return loop_ended_; });
}

bool JsonWrapper::closed_by_peer() const {
  std::lock_guard lock(mu_);
  return closed_by_peer_;
}

void JsonWrapper::tickPrice(TickerId tickerId, TickType field, double price,
                            const TickAttrib& attrib) {
  Json j = line("tickPrice");
  j["reqId"] = tickerId;
  j["tickType"] = field;
  j["price"] = double_json(price);
  j["attrib"] = to_json(attrib);
  print(j);
}

void JsonWrapper::tickSize(TickerId tickerId, TickType field, Decimal size) {
  Json j = line("tickSize");
  j["reqId"] = tickerId;
  j["tickType"] = field;
  j["size"] = decimal_json(size);
  print(j);
}

void JsonWrapper::tickString(TickerId tickerId, TickType tickType, const std::string& value) {
  Json j = line("tickString");
  j["reqId"] = tickerId;
  j["tickType"] = tickType;
  j["value"] = value;
  print(j);
}

void JsonWrapper::tickGeneric(TickerId tickerId, TickType tickType, double value) {
  Json j = line("tickGeneric");
  j["reqId"] = tickerId;
  j["tickType"] = tickType;
  j["value"] = double_json(value);
  print(j);
}

void JsonWrapper::tickSnapshotEnd(int reqId) {
  Json j = line("tickSnapshotEnd");
  j["reqId"] = reqId;
  print(j);
}

void JsonWrapper::tickReqParams(int tickerId, double minTick, const std::string& bboExchange,
                                int snapshotPermissions) {
  Json j = line("tickReqParams");
  j["reqId"] = tickerId;
  j["minTick"] = double_json(minTick);
  j["bboExchange"] = bboExchange;
  j["snapshotPermissions"] = snapshotPermissions;
  print(j);
}

void JsonWrapper::marketDataType(TickerId reqId, int marketDataType) {
  Json j = line("marketDataType");
  j["reqId"] = reqId;
  j["marketDataType"] = marketDataType;
  print(j);
}

void JsonWrapper::orderStatus(OrderId orderId, const std::string& status, Decimal filled,
                              Decimal remaining, double avgFillPrice, long long permId,
                              int parentId, double lastFillPrice, int clientId,
                              const std::string& whyHeld, double mktCapPrice) {
  Json j = line("orderStatus");
  j["orderId"] = orderId;
  j["status"] = status;
  j["filled"] = decimal_json(filled);
  j["remaining"] = decimal_json(remaining);
  j["avgFillPrice"] = double_json(avgFillPrice);
  j["permId"] = permId;
  j["parentId"] = parentId;
  j["lastFillPrice"] = double_json(lastFillPrice);
  j["clientId"] = clientId;
  j["whyHeld"] = whyHeld;
  j["mktCapPrice"] = double_json(mktCapPrice);
  print(j);
}

void JsonWrapper::openOrder(OrderId orderId, const Contract& contract, const Order& order,
                            const OrderState& orderState) {
  Json j = line("openOrder");
  j["orderId"] = orderId;
  j["contract"] = to_json(contract);
  j["order"] = to_json(order);
  j["orderState"] = to_json(orderState);
  print(j);
}

void JsonWrapper::completedOrder(const Contract& contract, const Order& order,
                                 const OrderState& orderState) {
  Json j = line("completedOrder");
  j["contract"] = to_json(contract);
  j["order"] = to_json(order);
  j["orderState"] = to_json(orderState);
  print(j);
}

void JsonWrapper::completedOrdersEnd() {
  print(line("completedOrdersEnd"));
}

void JsonWrapper::openOrderEnd() {
  print(line("openOrderEnd"));
}

void JsonWrapper::execDetails(int reqId, const Contract& contract, const Execution& execution) {
  Json j = line("execDetails");
  j["reqId"] = reqId;
  j["contract"] = to_json(contract);
  j["execution"] = to_json(execution);
  print(j);
}

void JsonWrapper::execDetailsEnd(int reqId) {
  Json j = line("execDetailsEnd");
  j["reqId"] = reqId;
  print(j);
}

void JsonWrapper::commissionAndFeesReport(const CommissionAndFeesReport& report) {
  Json j = line("commissionAndFeesReport");
  j["commissionAndFeesReport"] = to_json(report);
  print(j);
}

void JsonWrapper::updateAccountValue(const std::string& key, const std::string& val,
                                     const std::string& currency, const std::string& accountName) {
  Json j = line("updateAccountValue");
  j["key"] = key;
  j["val"] = val;
  j["currency"] = currency;
  j["accountName"] = accountName;
  print(j);
}

void JsonWrapper::updatePortfolio(const Contract& contract, Decimal position, double marketPrice,
                                  double marketValue, double averageCost, double unrealizedPNL,
                                  double realizedPNL, const std::string& accountName) {
  Json j = line("updatePortfolio");
  j["contract"] = to_json(contract);
  j["position"] = decimal_json(position);
  j["marketPrice"] = double_json(marketPrice);
  j["marketValue"] = double_json(marketValue);
  j["averageCost"] = double_json(averageCost);
  j["unrealizedPNL"] = double_json(unrealizedPNL);
  j["realizedPNL"] = double_json(realizedPNL);
  j["accountName"] = accountName;
  print(j);
}

void JsonWrapper::updateAccountTime(const std::string& timeStamp) {
  Json j = line("updateAccountTime");
  j["timeStamp"] = timeStamp;
  print(j);
}

void JsonWrapper::accountDownloadEnd(const std::string& accountName) {
  Json j = line("accountDownloadEnd");
  j["accountName"] = accountName;
  print(j);
}

void JsonWrapper::accountSummary(int reqId, const std::string& account, const std::string& tag,
                                 const std::string& value, const std::string& currency) {
  Json j = line("accountSummary");
  j["reqId"] = reqId;
  j["account"] = account;
  j["tag"] = tag;
  j["value"] = value;
  j["currency"] = currency;
  print(j);
}

void JsonWrapper::accountSummaryEnd(int reqId) {
  Json j = line("accountSummaryEnd");
  j["reqId"] = reqId;
  print(j);
}

void JsonWrapper::position(const std::string& account, const Contract& contract, Decimal position,
                           double avgCost) {
  Json j = line("position");
  j["account"] = account;
  j["contract"] = to_json(contract);
  j["position"] = decimal_json(position);
  j["avgCost"] = double_json(avgCost);
  print(j);
}

void JsonWrapper::positionEnd() {
  print(line("positionEnd"));
}

void JsonWrapper::accountUpdateMulti(int reqId, const std::string& account,
                                     const std::string& modelCode, const std::string& key,
                                     const std::string& value, const std::string& currency) {
  Json j = line("accountUpdateMulti");
  j["reqId"] = reqId;
  j["account"] = account;
  j["modelCode"] = modelCode;
  j["key"] = key;
  j["value"] = value;
  j["currency"] = currency;
  print(j);
}

void JsonWrapper::accountUpdateMultiEnd(int reqId) {
  Json j = line("accountUpdateMultiEnd");
  j["reqId"] = reqId;
  print(j);
}

void JsonWrapper::pnl(int reqId, double dailyPnL, double unrealizedPnL, double realizedPnL) {
  Json j = line("pnl");
  j["reqId"] = reqId;
  j["dailyPnL"] = double_json(dailyPnL);
  j["unrealizedPnL"] = double_json(unrealizedPnL);
  j["realizedPnL"] = double_json(realizedPnL);
  print(j);
}

void JsonWrapper::pnlSingle(int reqId, Decimal pos, double dailyPnL, double unrealizedPnL,
                            double realizedPnL, double value) {
  Json j = line("pnlSingle");
  j["reqId"] = reqId;
  j["pos"] = decimal_json(pos);
  j["dailyPnL"] = double_json(dailyPnL);
  j["unrealizedPnL"] = double_json(unrealizedPnL);
  j["realizedPnL"] = double_json(realizedPnL);
  j["value"] = double_json(value);
  print(j);
}

void JsonWrapper::managedAccounts(const std::string& accountsList) {
  Json j = line("managedAccounts");
  j["accountsList"] = accountsList;
  print(j);
}

void JsonWrapper::contractDetails(int reqId, const ContractDetails& contractDetails) {
  Json j = line("contractDetails");
  j["reqId"] = reqId;
  j["contractDetails"] = to_json(contractDetails);
  print(j);
}

void JsonWrapper::contractDetailsEnd(int reqId) {
  Json j = line("contractDetailsEnd");
  j["reqId"] = reqId;
  print(j);
}

void JsonWrapper::historicalData(TickerId reqId, const BarData& bar) {
  Json j = line("historicalData");
  j["reqId"] = reqId;
  j["bar"] = to_json(bar);
  print(j);
}

void JsonWrapper::historicalDataEnd(int reqId, const std::string& startDateStr,
                                    const std::string& endDateStr) {
  Json j = line("historicalDataEnd");
  j["reqId"] = reqId;
  j["startDateStr"] = startDateStr;
  j["endDateStr"] = endDateStr;
  print(j);
}

void JsonWrapper::historicalDataUpdate(TickerId reqId, const BarData& bar) {
  Json j = line("historicalDataUpdate");
  j["reqId"] = reqId;
  j["bar"] = to_json(bar);
  print(j);
}

void JsonWrapper::realtimeBar(TickerId reqId, long time, double open, double high, double low,
                              double close, Decimal volume, Decimal wap, int count) {
  Json j = line("realtimeBar");
  j["reqId"] = reqId;
  j["time"] = time;
  j["open"] = double_json(open);
  j["high"] = double_json(high);
  j["low"] = double_json(low);
  j["close"] = double_json(close);
  j["volume"] = decimal_json(volume);
  j["wap"] = decimal_json(wap);
  j["count"] = count;
  print(j);
}

void JsonWrapper::nextValidId(OrderId orderId) {
  Json j = line("nextValidId");
  j["orderId"] = orderId;
  print(j);
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  changed_.notify_all();
}

void JsonWrapper::currentTime(long time) {
  Json j = line("currentTime");
  j["time"] = time;
  print(j);
}

void JsonWrapper::error(int id, long long errorTime, int errorCode, const std::string& errorString,
                        const std::string& advancedOrderRejectJson) {
  Json j = line("error");
  j["reqId"] = id;
  j["errorTime"] = errorTime;
  j["errorCode"] = errorCode;
  j["errorString"] = errorString;
  j["advancedOrderRejectJson"] = advancedOrderRejectJson;
  print(j);
}

void JsonWrapper::connectionClosed() {
  {
    std::lock_guard lock(mu_);
    closed_by_peer_ = true;
  }
  print(line("connectionClosed"));
  changed_.notify_all();
}

}  // namespace tws::tools
