// Subscription pass, unsubscription, contract details and their cache.
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/market_data_state.h"
#include "velkor_trader/errors.h"

namespace brokerlink {

void BrokerLink::subscribe() {}
void BrokerLink::unsubscribe() {}
long BrokerLink::req_contract_details(const tws::Contract&, const Security&) {
  throw velkor_trader::NotImplementedError("req_contract_details");
}
std::optional<Security> BrokerLink::get_security(std::string_view) const {
  throw velkor_trader::NotImplementedError("get_security");
}
std::optional<Security> BrokerLink::get_security_from_ib_contractdetails_reqid(long) const {
  throw velkor_trader::NotImplementedError("get_security_from_ib_contractdetails_reqid");
}
void BrokerLink::on_contract_details(int, const tws::ContractDetails&) {}
void BrokerLink::on_contract_details_end(int) {}
void BrokerLink::on_request_error(int, int) {}

}  // namespace brokerlink
