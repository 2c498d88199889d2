// The entry point the framework's loader finds: a BrokerLink from the construction
// arguments, with the real settings section and time-outs. A host that cannot reach the
// gateway's setup (a script, a test through the loaded module) shortens a wait with the named
// option of its name in milliseconds: settle_ms=0, quote_wait_ms=100.
#include <chrono>
#include <memory>
#include <utility>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/gateway_plugin.h"

namespace {

using std::chrono::milliseconds;

brokerlink::Timeouts timeouts_from(const velkor_trader::Options& options) {
  brokerlink::Timeouts t;
  const std::pair<const char*, milliseconds*> waits[] = {
      {"ib_wait_ms", &t.ib_wait},           {"settle_ms", &t.settle},
      {"quote_wait_ms", &t.quote_wait},     {"permid_wait_ms", &t.permid_wait},
      {"orderid_scan_ms", &t.orderid_scan}, {"hist_cancel_pause_ms", &t.hist_cancel_pause},
      {"account_wait_ms", &t.account_wait}, {"connect_ms", &t.connect},
  };
  for (const auto& [name, wait] : waits) {
    if (!options.contains(name)) continue;
    const auto* value = std::get_if<std::int64_t>(&options.at(name));
    if (value == nullptr || *value < 0) {
      throw velkor_trader::ValueError(velkor_trader::fmt(
          "The option ", name, " must be a whole number of milliseconds, 0 or more, got ",
          velkor_trader::to_string(options.at(name))));
    }
    *wait = milliseconds(*value);
  }
  return t;
}

std::unique_ptr<velkor_trader::BaseGateway> make_brokerlink(
    const velkor_trader::GatewayArgs& args) {
  brokerlink::BrokerLinkSetup setup;
  setup.timeouts = timeouts_from(args.options);
  return std::make_unique<brokerlink::BrokerLink>(args.securities, args.gateway_name, args.start,
                                                  args.end, args.fees, args.options,
                                                  std::move(setup));
}

}  // namespace

VELKOR_TRADER_EXPORT_GATEWAY(make_brokerlink)
