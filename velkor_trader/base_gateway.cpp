/*
 * Supplies the fallback behaviour a concrete gateway inherits, in two kinds. Status queries such
 * as connection_lost and min_order_size give a neutral answer, nullopt or false, so a host can ask
 * them of any gateway. Connecting, market data, trading and account calls go through
 * not_implemented and throw before touching any member. Construction takes over the securities and
 * checks them, and get_security later searches that same list.
 */
#include "velkor_trader/base_gateway.h"

#include <utility>

#include "velkor_trader/errors.h"
#include "velkor_trader/fees.h"

namespace velkor_trader {
namespace {

// Being noreturn lets the value-returning defaults below end in this call without a return
// statement.
[[noreturn]] void not_implemented(std::string_view operation) {
  throw NotImplementedError(std::string(operation));
}

}  // namespace

BaseFees::~BaseFees() = default;

// Callers share one immutable instance, built on the first call; the language makes that
// initialisation safe when threads race to it.
std::shared_ptr<const BaseFees> base_fees() {
  static const auto fees = std::make_shared<const BaseFees>();
  return fees;
}

// The parameters shadow the members and have been moved from by the time the body runs, so the
// loop needs this->securities: the bare name would walk the emptied parameter and check nothing.
// An exception from a check leaves no gateway constructed.
BaseGateway::BaseGateway(std::vector<Security> securities, std::string gateway_name,
                         Options options)
    : securities(std::move(securities)),
      gateway_name(std::move(gateway_name)),
      options(std::move(options)) {
  // Before any gateway connects: a field set after construction is checked here too.
  for (const auto& security : this->securities) check_security(security);
}

BaseGateway::~BaseGateway() = default;

// Does nothing rather than throw, so closing a gateway that has no override is harmless.
void BaseGateway::close() {}
void BaseGateway::connect_quote() {
  not_implemented("connect_quote");
}
void BaseGateway::connect_trade() {
  not_implemented("connect_trade");
}
void BaseGateway::set_trade_mode(TradeMode trade_mode) {
  _trade_mode = trade_mode;
}
DateTime BaseGateway::market_datetime() const {
  return now_local();
}

std::optional<std::string> BaseGateway::connection_lost() const {
  return std::nullopt;
}

std::optional<std::string> BaseGateway::market_closed(const Security&) const {
  return std::nullopt;
}

std::optional<Quantity> BaseGateway::min_order_size(const Security&) const {
  return std::nullopt;
}

bool BaseGateway::reconnects() const {
  return false;
}

void BaseGateway::subscribe() {
  not_implemented("subscribe");
}
void BaseGateway::unsubscribe() {
  not_implemented("unsubscribe");
}

// Linear search in the order given: if two securities share a code, the earlier one wins. The
// result is a copy, so changing it leaves the gateway's list as it was.
std::optional<Security> BaseGateway::get_security(std::string_view code) const {
  for (const auto& security : securities) {
    if (security.code == code) return security;
  }
  return std::nullopt;
}

std::optional<Quote> BaseGateway::get_quote(const Security&) {
  not_implemented("get_quote");
}
std::optional<OrderBook> BaseGateway::get_orderbook(const Security&) {
  not_implemented("get_orderbook");
}
std::vector<Bar> BaseGateway::get_recent_bars(const Security&, std::optional<std::string>) {
  not_implemented("get_recent_bars");
}
Bar BaseGateway::get_recent_bar(const Security&, std::optional<std::string>) {
  not_implemented("get_recent_bar");
}
RecentData BaseGateway::get_recent_data(const Security&, const Options&) {
  not_implemented("get_recent_data");
}
CapitalDistribution BaseGateway::get_recent_capital_distribution(const Security&) {
  not_implemented("get_recent_capital_distribution");
}
std::vector<Bar> BaseGateway::req_historical_bars(const Security&, int, const std::string&,
                                                  DateTime,
                                                  std::optional<std::vector<TradingSession>>,
                                                  const std::string&) {
  not_implemented("req_historical_bars");
}

// Throws before anything is put in the orders map, so a failed call leaves no record there.
std::string BaseGateway::place_order(Live<Order>) {
  not_implemented("place_order");
}
void BaseGateway::cancel_order(const std::string&) {
  not_implemented("cancel_order");
}

std::optional<Live<AccountBalance>> BaseGateway::get_broker_balance() {
  not_implemented("get_broker_balance");
}
std::optional<Live<std::vector<PositionData>>> BaseGateway::get_all_broker_positions() {
  not_implemented("get_all_broker_positions");
}
std::optional<PositionData> BaseGateway::get_broker_position(const Security&, Direction) {
  not_implemented("get_broker_position");
}

}  // namespace velkor_trader
