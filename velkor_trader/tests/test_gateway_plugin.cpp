// A loadable gateway for the loader and velkor-run tests: it echoes its construction
// arguments, fails construction on request, and with the option "publish" answers like a
// connected gateway (a quote per security, orders confirmed at once from id 1001, a
// balance). Other options make it refuse orders or lose its connection, and it describes
// itself (key "Echo", hints for its connection failures).
#include <memory>
#include <utility>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"
#include "velkor_trader/gateway_plugin.h"

namespace {

using namespace velkor_trader;

class EchoGateway : public BaseGateway {
 public:
  explicit EchoGateway(const GatewayArgs& args)
      : BaseGateway(args.securities, args.gateway_name, args.options), fees(args.fees) {
    if (auto reason = options.find_text("fail_with")) {
      const auto kind = options.find_text("fail_kind").value_or("value");
      if (kind == "connection") throw ConnectionError(*reason);
      if (kind == "timeout") throw TimeoutError(*reason);
      throw ValueError(*reason);
    }
    if (options.find_bool("publish").value_or(false) || options.contains("closed_quote")) {
      for (const auto& security : securities) {
        quote.put(security, Quote{.security = security,
                                  .exchange = security.exchange,
                                  .datetime = make_datetime(2022, 10, 17, 10),
                                  .last_price = 4.2});
      }
    }
  }

  // "closed_until": every market is closed until then; "closed_quote": only that code
  // still has its last session's quote (the others none); "closed_bar": a last bar's close.
  std::optional<std::string> market_closed(const Security&) const override {
    if (auto until = options.find_text("closed_until")) return "closed until " + *until;
    return std::nullopt;
  }

  std::vector<Bar> get_recent_bars(const Security& security,
                                   std::optional<std::string> bar_interval = {}) override {
    if (auto close = options.find_double("closed_bar")) {
      return {Bar{.datetime = make_datetime(2026, 12, 31, 16),
                  .security = security,
                  .open = *close,
                  .high = *close,
                  .low = *close,
                  .close = *close,
                  .volume = 100}};
    }
    return BaseGateway::get_recent_bars(security, std::move(bar_interval));  // not offered
  }

  std::optional<Quote> get_quote(const Security& security) override {
    if (auto code = options.find_text("closed_quote"); code && *code != security.code) {
      return std::nullopt;
    }
    ++quotes_asked_;
    return quote.get(security, std::chrono::milliseconds(0));
  }

  // "outage_after": a gateway that reconnects by itself is away once that many quotes
  // were asked for, and its quotes are the last ones it had.
  bool reconnects() const override { return options.contains("outage_after"); }

  // "lose_connection_after": the connection breaks once that many quotes were asked for.
  std::optional<std::string> connection_lost() const override {
    if (auto away = options.find_int("outage_after"); away && quotes_asked_ >= *away) {
      return "TWS connection lost at 03:09:52; reconnecting, attempt 1";
    }
    auto after = options.find_int("lose_connection_after");
    if (!after || quotes_asked_ < *after) return std::nullopt;
    return "echo link dropped";
  }

  // "order_error": placement fails with it; "order_status": the broker's answer.
  std::string place_order(Live<Order> order) override {
    if (auto error = options.find_text("order_error")) throw ConnectionError(*error);
    const std::string orderid = std::to_string(next_orderid_++);
    const auto status =
        parse_enum<OrderStatus>(options.find_text("order_status").value_or("SUBMITTED"));
    order.update([&](Order& o) {
      o.orderid = orderid;
      o.status = status;
    });
    orders.put(orderid, order);
    return orderid;
  }

  std::optional<Live<AccountBalance>> get_broker_balance() override {
    return make_live(AccountBalance{.cash = 1000});
  }

  std::shared_ptr<const BaseFees> fees;

 private:
  std::int64_t quotes_asked_ = 0;
  int next_orderid_ = 1001;
};

std::unique_ptr<BaseGateway> make_echo_gateway(const GatewayArgs& args) {
  if (args.options.contains("return_nothing")) return nullptr;
  return std::make_unique<EchoGateway>(args);
}

std::vector<std::string> echo_hints(const Options& settings) {
  return {fmt("is the echo broker listening on ", settings.find_text("host").value_or("?"), ":",
              settings.find_int("port").value_or(0), "?")};
}

const GatewayDescription& echo_description() {
  // No is_connection_failure: the host's default, a ConnectionError.
  static const GatewayDescription description{
      .key = "Echo", .library = "libvelkor_trader_test_gateway.so", .connection_hints = echo_hints};
  return description;
}

}  // namespace

VELKOR_TRADER_EXPORT_GATEWAY(make_echo_gateway)
VELKOR_TRADER_DESCRIBE_GATEWAY(echo_description)
