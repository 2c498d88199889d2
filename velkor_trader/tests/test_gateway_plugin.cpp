// A loadable gateway for the loader tests: it echoes its construction arguments and
// fails construction on request, so the tests can see both sides of the entry point.
#include <memory>

#include "velkor_trader/errors.h"
#include "velkor_trader/gateway_plugin.h"

namespace {

class EchoGateway : public velkor_trader::BaseGateway {
 public:
  explicit EchoGateway(const velkor_trader::GatewayArgs& args)
      : BaseGateway(args.securities, args.gateway_name, args.options), fees(args.fees) {
    if (auto reason = options.find_text("fail_with")) throw velkor_trader::ValueError(*reason);
  }

  std::optional<velkor_trader::Quote> get_quote(const velkor_trader::Security& security) override {
    return quote.get(security, std::chrono::milliseconds(0));
  }

  std::shared_ptr<const velkor_trader::BaseFees> fees;
};

std::unique_ptr<velkor_trader::BaseGateway> make_echo_gateway(
    const velkor_trader::GatewayArgs& args) {
  if (args.options.contains("return_nothing")) return nullptr;
  return std::make_unique<EchoGateway>(args);
}

}  // namespace

VELKOR_TRADER_EXPORT_GATEWAY(make_echo_gateway)
