// IbAPI: the connection and every callback handler. Handlers only hand over to the
// gateway; the error and market-data-type handlers and the handshake live here because
// they touch no table. No handler throws: a report is a console line and a hand-over to
// the subsystem it concerns, so the refusal routing behind it always runs.
#include "gateways/ib/brokerlink/ib_api.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "tws/protocol/message_ids.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

IbClient::IbClient(tws::EWrapper* wrapper) : tws::EClient(wrapper) {}

bool IbClient::useProtoBuf(int msgId) {
  switch (msgId) {
    case tws::OUT::PLACE_ORDER:
    case tws::OUT::CANCEL_ORDER:
    case tws::OUT::REQ_OPEN_ORDERS:
    case tws::OUT::REQ_ALL_OPEN_ORDERS:
    case tws::OUT::REQ_AUTO_OPEN_ORDERS:
    case tws::OUT::REQ_COMPLETED_ORDERS:
      return false;
    default:
      return tws::EClient::useProtoBuf(msgId);
  }
}

namespace {

// A setting the connection cannot carry as given: narrowed, a port of P + 65536 would
// reach P and a client id beyond 32 bits would log in as another client.
std::int64_t setting_in_range(const velkor_trader::Options& ib, const char* key,
                              std::int64_t lowest, std::int64_t highest) {
  const auto value = ib.get_int(key);
  if (value < lowest || value > highest) {
    throw velkor_trader::ValueError(fmt("Setting ", key, "=", value, " is out of range: ", key,
                                        " must be from ", lowest, " to ", highest));
  }
  return value;
}

}  // namespace

IbAPI::IbAPI(BrokerLink& gw) : IbWrapper(), IbClient(this), gateway(gw) {
  const auto& ib = gateway.ib_settings();
  const std::string host = ib.get_text("host");
  // An empty host would quietly mean this machine: a setting left blank is named instead.
  if (host.find_first_not_of(" \t") == std::string::npos) {
    throw velkor_trader::ValueError(
        "Setting host is empty: host must name the machine TWS runs on");
  }
  const auto port = setting_in_range(ib, "port", 1, 65535);
  const auto clientid = setting_in_range(ib, "clientid", std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max());
  setConnectTimeout(gateway.timeouts().connect);
  setMaxMessagesPerSecond(gateway.setup().max_messages_per_second);
  // The loop's own reports (a message skipped, a handler that threw) are gateway lines.
  setConsole([&gw](std::string_view line) { gw.say(line); });
  // A refusal is reported through error(502), kept for here; any other failure to connect
  // is no less final, so it fails now instead of after the handshake wait.
  this->host = host;
  this->port = static_cast<int>(port);
  this->clientid = static_cast<int>(clientid);
  if (!connect(host, static_cast<int>(port), static_cast<int>(clientid))) {
    auto failure = take_connect_failure();
    if (failure.empty()) failure = fmt("Could not connect to TWS at ", host, ":", port);
    throw velkor_trader::ConnectionError(failure);
  }
  thread = std::thread([this] {
    loop_id = std::this_thread::get_id();
    run();
  });
}

bool IbAPI::reopen() {
  join();
  if (!connect(host, port, clientid)) return false;
  thread = std::thread([this] {
    loop_id = std::this_thread::get_id();
    run();
  });
  return true;
}

IbAPI::~IbAPI() {
  disconnect();
  join();
  if (thread.joinable()) thread.detach();  // only when destroyed on its own thread
}

std::string IbAPI::take_connect_failure() {
  std::lock_guard lock(connect_failure_mutex_);
  return std::exchange(connect_failure_, {});
}

void IbAPI::close() {
  disconnect();
}

void IbAPI::join() {
  if (thread.joinable() && !on_callback_thread()) thread.join();
}

// ---- session and errors -----------------------------------------------------------------

void IbAPI::nextValidId(tws::OrderId orderId) {
  gateway.say(fmt("nextValidId=", orderId));
  next_valid_id.store(orderId);
  gateway.next_valid_id_event.set();
}

void IbAPI::error(int reqId, long long errorTime, int errorCode, const std::string& errorString,
                  const std::string& advancedOrderRejectJson) {
  auto text = fmt("reqId:", reqId, " ErrorTime:", errorTime, " ErrorCode:", errorCode,
                  " ErrorMsg:", errorString, " advancedOrderRejectJson:", advancedOrderRejectJson);
  gateway.on_connection_notice(reqId, errorCode, errorString);
  if (errorCode == 502 && !on_callback_thread()) {
    // connect()'s own report of a failed connection: its caller raises it.
    std::lock_guard lock(connect_failure_mutex_);
    connect_failure_ = std::move(text);
    return;
  }
  // TWS closes the connection right after; the handshake wait then names the reason.
  if (errorCode == 326) client_id_in_use = true;
  gateway.say(text);
  gateway.on_request_error(reqId, errorCode, errorString);
}

void IbAPI::marketDataType(tws::TickerId reqId, int marketDataType) {
  IbWrapper::marketDataType(reqId, marketDataType);
  gateway.say(fmt("MarketDataType. ReqId: ", reqId, " Type: ", marketDataType));
}

void IbAPI::connectionClosed() {
  gateway.say("Connection to TWS closed");
  gateway.on_connection_closed();
}

// ---- contract details ---------------------------------------------------------------------

void IbAPI::contractDetails(int reqId, const tws::ContractDetails& contractDetails) {
  gateway.contracts().on_details(reqId, contractDetails);
}

void IbAPI::contractDetailsEnd(int reqId) {
  gateway.contracts().on_details_end(reqId);
}

// ---- quotes and order books -----------------------------------------------------------------

void IbAPI::tickPrice(tws::TickerId reqId, tws::TickType tickType, double price,
                      const tws::TickAttrib& /*attrib*/) {
  gateway.market_data().on_tick_price(reqId, tickType, price);
}

void IbAPI::tickSize(tws::TickerId reqId, tws::TickType tickType, tws::Decimal size) {
  gateway.market_data().on_tick_size(reqId, tickType, size);
}

void IbAPI::tickString(tws::TickerId, tws::TickType, const std::string&) {}

void IbAPI::tickGeneric(tws::TickerId, tws::TickType, double) {}

// ---- bars ---------------------------------------------------------------------------------------

void IbAPI::realtimeBar(tws::TickerId reqId, long ib_time, double open_, double high, double low,
                        double close, tws::Decimal volume, tws::Decimal /*wap*/, int /*count*/) {
  gateway.on_realtime_bar(reqId, ib_time, open_, high, low, close, volume);
}

void IbAPI::historicalData(tws::TickerId reqId, const tws::BarData& bar) {
  gateway.bars().on_historical_data(reqId, bar);
}

void IbAPI::historicalDataEnd(int reqId, const std::string& /*start*/, const std::string& end) {
  gateway.bars().on_historical_data_end(reqId, end);
}

// Updates of a kept-up-to-date request are not used: the gateway never asks for them.
void IbAPI::historicalDataUpdate(tws::TickerId, const tws::BarData&) {}

// ---- orders -------------------------------------------------------------------------------------

void IbAPI::openOrder(tws::OrderId orderId, const tws::Contract& contract, const tws::Order& order,
                      const tws::OrderState& orderState) {
  gateway.trading().on_open_order(orderId, contract, order, orderState);
}

void IbAPI::openOrderEnd() {
  gateway.on_open_orders_end();
}

void IbAPI::completedOrder(const tws::Contract&, const tws::Order& order,
                           const tws::OrderState& orderState) {
  gateway.on_completed_order(order, orderState);
}

void IbAPI::completedOrdersEnd() {
  gateway.on_completed_orders_end();
}

void IbAPI::orderStatus(tws::OrderId orderId, const std::string& status, tws::Decimal filled,
                        tws::Decimal remaining, double avgFillPrice, long long permId, int parentId,
                        double lastFillPrice, int clientId, const std::string& whyHeld,
                        double mktCapPrice) {
  gateway.trading().on_order_status({orderId, status, quantity_of(filled), quantity_of(remaining),
                                     avgFillPrice, permId, parentId, lastFillPrice, clientId,
                                     whyHeld, mktCapPrice, filled});
}

void IbAPI::execDetails(int reqId, const tws::Contract& contract, const tws::Execution& execution) {
  gateway.trading().on_execution({reqId, contract, execution});
}

void IbAPI::execDetailsEnd(int reqId) {
  gateway.on_executions_end(reqId);
}

void IbAPI::commissionAndFeesReport(const tws::CommissionAndFeesReport& report) {
  gateway.trading().on_commission(report);
}

// ---- account ------------------------------------------------------------------------------------

void IbAPI::updateAccountValue(const std::string& key, const std::string& val,
                               const std::string& currency, const std::string& accountName) {
  gateway.account().on_account_value(key, val, currency, accountName);
}

void IbAPI::updatePortfolio(const tws::Contract& contract, tws::Decimal position,
                            double /*marketPrice*/, double /*marketValue*/, double averageCost,
                            double /*unrealizedPNL*/, double /*realizedPNL*/,
                            const std::string& /*accountName*/) {
  gateway.account().on_portfolio(contract, position, averageCost);
}

void IbAPI::accountDownloadEnd(const std::string& /*accountName*/) {
  gateway.account().on_download_end();
}

void IbAPI::updateAccountTime(const std::string&) {}
void IbAPI::managedAccounts(const std::string&) {}
void IbAPI::accountSummary(int, const std::string&, const std::string&, const std::string&,
                           const std::string&) {}
void IbAPI::accountSummaryEnd(int) {}

}  // namespace brokerlink
