// Order conversions, placement, cancellation, status and executions.
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/trading_state.h"
#include "velkor_trader/errors.h"

namespace brokerlink {

// Answers the gateway's order calls and broker order callbacks without keeping any state. Placing,
// cancelling and looking up a request id throw NotImplementedError carrying the method's name, so
// a caller gets an exception and not an id. The callbacks for open orders, statuses, executions
// and commissions return at once and change nothing.
std::string BrokerLink::place_order(Live<Order>) {
  throw velkor_trader::NotImplementedError("place_order");
}
void BrokerLink::cancel_order(const std::string&) {
  throw velkor_trader::NotImplementedError("cancel_order");
}
std::optional<long> BrokerLink::get_order_reqId_from_orderid(const std::string&) const {
  throw velkor_trader::NotImplementedError("get_order_reqId_from_orderid");
}
void BrokerLink::on_open_order(long, const tws::Contract&, const IbOrder&, const tws::OrderState&) {
}
void BrokerLink::on_order_status(long, const std::string&, tws::Decimal, tws::Decimal, double,
                                 long long, int, double, int, const std::string&, double) {}
void BrokerLink::on_exec_details(int, const tws::Contract&, const tws::Execution&) {}
void BrokerLink::on_commission(const tws::CommissionAndFeesReport&) {}

}  // namespace brokerlink
