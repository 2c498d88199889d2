// A loadable gateway for the loader and velkor-run tests: it echoes its construction
// arguments, fails construction on request, and with the option "publish" answers like
// a connected gateway (a quote per security, orders confirmed at once, a balance).
#include <memory>

#include "velkor_trader/errors.h"
#include "velkor_trader/gateway_plugin.h"

namespace {

using namespace velkor_trader;

class EchoGateway : public BaseGateway {
 public:
  explicit EchoGateway(const GatewayArgs& args)
      : BaseGateway(args.securities, args.gateway_name, args.options), fees(args.fees) {
    if (auto reason = options.find_text("fail_with")) throw ValueError(*reason);
    if (options.find_bool("publish").value_or(false)) {
      for (const auto& security : securities) {
        quote.put(security, Quote{.security = security,
                                  .exchange = security.exchange,
                                  .datetime = make_datetime(2022, 10, 17, 10),
                                  .last_price = 4.2});
      }
    }
  }

  std::optional<Quote> get_quote(const Security& security) override {
    return quote.get(security, std::chrono::milliseconds(0));
  }

  std::string place_order(Live<Order> order) override {
    const std::string orderid = "1001";
    order.update([&](Order& o) {
      o.orderid = orderid;
      o.status = OrderStatus::SUBMITTED;
    });
    orders.put(orderid, order);
    return orderid;
  }

  std::optional<Live<AccountBalance>> get_broker_balance() override {
    return make_live(AccountBalance{.cash = 1000});
  }

  std::shared_ptr<const BaseFees> fees;
};

std::unique_ptr<BaseGateway> make_echo_gateway(const GatewayArgs& args) {
  if (args.options.contains("return_nothing")) return nullptr;
  return std::make_unique<EchoGateway>(args);
}

}  // namespace

VELKOR_TRADER_EXPORT_GATEWAY(make_echo_gateway)
