// Balance and positions.
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/trading_state.h"
#include "velkor_trader/errors.h"

namespace brokerlink {

std::optional<Live<AccountBalance>> BrokerLink::get_broker_balance() {
  throw velkor_trader::NotImplementedError("get_broker_balance");
}
std::optional<Live<std::vector<PositionData>>> BrokerLink::get_all_broker_positions() {
  throw velkor_trader::NotImplementedError("get_all_broker_positions");
}
std::optional<PositionData> BrokerLink::get_broker_position(const Security&, Direction) {
  throw velkor_trader::NotImplementedError("get_broker_position");
}
void BrokerLink::on_account_value(const std::string&, const std::string&, const std::string&,
                                  const std::string&) {}
void BrokerLink::on_portfolio(const tws::Contract&, tws::Decimal, double, double, double, double,
                              double, const std::string&) {}
void BrokerLink::on_account_download_end(const std::string&) {}

}  // namespace brokerlink
