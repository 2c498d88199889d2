// The entry point the framework's loader finds: a BrokerLink from the construction
// arguments, with the real settings section and time-outs.
#include <memory>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "velkor_trader/gateway_plugin.h"

namespace {

std::unique_ptr<velkor_trader::BaseGateway> make_brokerlink(
    const velkor_trader::GatewayArgs& args) {
  return std::make_unique<brokerlink::BrokerLink>(args.securities, args.gateway_name, args.start,
                                                  args.end, args.fees, args.options);
}

}  // namespace

VELKOR_TRADER_EXPORT_GATEWAY(make_brokerlink)
