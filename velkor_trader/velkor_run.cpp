// velkor-run: a small framework program that loads a gateway library and drives it through
// BaseGateway only, the way a strategy would: market data per step, an optional order, the
// account at the end. It proves a gateway works from the framework's side of the boundary.
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velkor_trader/config.h"
#include "velkor_trader/console.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/gateway_loader.h"

namespace velkor_trader {
namespace {

constexpr std::string_view kUsage =
    "usage: velkor-run --gateway LIBRARY [--name NAME] [--config FILE] [--steps N]\n"
    "                  [--interval-ms MS] [--mode SIMULATE|ONMARKET]\n"
    "                  [--option NAME=VALUE]... [--order BUY|SELL:QUANTITY:CODE[:PRICE]]\n"
    "Loads the gateway from LIBRARY for the SECURITIES of the configuration, prints quote,\n"
    "order book and latest bar of each security for N steps (one per TIME_STEP unless\n"
    "--interval-ms is given), places the order if asked, then prints balance and positions.";

struct OrderRequest {
  Direction direction = Direction::LONG;
  double quantity = 0;
  std::string code;
  std::optional<double> price;
};

struct Arguments {
  std::filesystem::path gateway;
  std::string name = "Ib";
  std::optional<std::filesystem::path> config;
  int steps = 1;
  std::optional<long long> interval_ms;
  TradeMode mode = TradeMode::SIMULATE;
  Options options;
  std::optional<OrderRequest> order;
};

class UsageError : public ValueError {
 public:
  using ValueError::ValueError;
};

double to_number(std::string_view text, std::string_view what) {
  try {
    std::size_t used = 0;
    double value = std::stod(std::string(text), &used);
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  throw UsageError(fmt(what, " must be a number, got '", text, "'"));
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

OrderRequest parse_order(std::string_view text) {
  auto parts = split(text, ':');
  if (parts.size() != 3 && parts.size() != 4) {
    throw UsageError(fmt("--order wants BUY|SELL:QUANTITY:CODE[:PRICE], got '", text, "'"));
  }
  OrderRequest order;
  if (parts[0] == "BUY") {
    order.direction = Direction::LONG;
  } else if (parts[0] == "SELL") {
    order.direction = Direction::SHORT;
  } else {
    throw UsageError(fmt("--order side must be BUY or SELL, got '", parts[0], "'"));
  }
  order.quantity = to_number(parts[1], "--order quantity");
  order.code = parts[2];
  if (parts.size() == 4) order.price = to_number(parts[3], "--order price");
  return order;
}

// An option value reads as integer, number, boolean or else text.
OptionValue parse_option_value(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  try {
    std::size_t used = 0;
    long long integer = std::stoll(std::string(text), &used);
    if (used == text.size()) return std::int64_t{integer};
    double number = std::stod(std::string(text), &used);
    if (used == text.size()) return number;
  } catch (const std::exception&) {
  }
  return std::string(text);
}

Arguments parse_arguments(int argc, char** argv) {
  Arguments args;
  bool have_gateway = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    auto value = [&]() -> std::string_view {
      if (i + 1 >= argc) throw UsageError(fmt(flag, " needs a value"));
      return argv[++i];
    };
    if (flag == "--gateway") {
      args.gateway = value();
      have_gateway = true;
    } else if (flag == "--name") {
      args.name = value();
    } else if (flag == "--config") {
      args.config = value();
    } else if (flag == "--steps") {
      args.steps = static_cast<int>(to_number(value(), "--steps"));
    } else if (flag == "--interval-ms") {
      args.interval_ms = static_cast<long long>(to_number(value(), "--interval-ms"));
    } else if (flag == "--mode") {
      args.mode = parse_trade_mode(value());
    } else if (flag == "--option") {
      auto text = value();
      auto equals = text.find('=');
      if (equals == std::string_view::npos || equals == 0) {
        throw UsageError(fmt("--option wants NAME=VALUE, got '", text, "'"));
      }
      args.options.set(std::string(text.substr(0, equals)),
                       parse_option_value(text.substr(equals + 1)));
    } else if (flag == "--order") {
      args.order = parse_order(value());
    } else if (flag == "--help") {
      std::cout << kUsage << "\n";
      std::exit(0);
    } else {
      throw UsageError(fmt("unknown argument '", flag, "'"));
    }
  }
  if (!have_gateway) throw UsageError("--gateway is required");
  return args;
}

void say(const std::string& text) {
  console_line("[velkor-run] " + text);
}

// Runs one framework call; an error of the framework is printed and the run goes on.
void attempt(std::string_view operation, const std::function<void()>& call) {
  try {
    call();
  } catch (const NotImplementedError&) {
    say(fmt(operation, " is not offered by the gateway"));
  } catch (const Error& e) {
    say(fmt(operation, " failed: ", e.what()));
  }
}

int run(const Arguments& args) {
  auto config = load_config(args.config.value_or(default_config_path()));
  // The gateway reads the same process-wide configuration.
  set_velkor_trader_config(config);
  if (config.SECURITIES.empty()) {
    throw LookupError(fmt("Configuration ", config.source.string(), " lists no SECURITIES"));
  }

  GatewayArgs gateway_args;
  gateway_args.securities = config.SECURITIES;
  gateway_args.gateway_name = args.name;
  gateway_args.options = args.options;
  auto gateway = load_gateway(args.gateway, gateway_args);
  say(fmt("loaded gateway=", gateway->gateway_name, " securities=", gateway->securities.size(),
          " library=", args.gateway.string()));
  gateway->set_trade_mode(args.mode);

  std::optional<Live<Order>> order;
  if (args.order) {
    auto security = gateway->get_security(args.order->code);
    if (!security)
      throw ValueError(fmt("--order names no configured security: ", args.order->code));
    Order request{.security = *security,
                  .direction = args.order->direction,
                  .order_type = args.order->price ? OrderType::LIMIT : OrderType::MARKET,
                  .quantity = args.order->quantity,
                  .price = args.order->price.value_or(0)};
    attempt("place_order", [&] {
      auto placed = make_live(request);
      auto orderid = gateway->place_order(placed);
      order = placed;
      say(fmt("place_order orderid=", orderid));
    });
  }

  auto interval = std::chrono::milliseconds(args.interval_ms.value_or(config.TIME_STEP));
  for (int step = 1; step <= args.steps; ++step) {
    if (step > 1) std::this_thread::sleep_for(interval);
    for (const auto& security : gateway->securities) {
      attempt("get_quote", [&] {
        auto quote = gateway->get_quote(security);
        say(quote ? fmt("step=", step, " ", *quote)
                  : fmt("step=", step, " no quote for ", security));
      });
      attempt("get_orderbook", [&] {
        auto book = gateway->get_orderbook(security);
        say(book ? fmt("step=", step, " ", *book)
                 : fmt("step=", step, " no order book for ", security));
      });
      attempt("get_recent_bar",
              [&] { say(fmt("step=", step, " ", gateway->get_recent_bar(security))); });
    }
    if (order) say(fmt("step=", step, " ", order->get()));
  }

  attempt("get_broker_balance", [&] {
    auto balance = gateway->get_broker_balance();
    say(balance ? fmt(balance->get()) : std::string("no balance"));
  });
  attempt("get_all_broker_positions", [&] {
    auto positions = gateway->get_all_broker_positions();
    if (!positions) return say("no positions");
    auto list = positions->get();
    say(fmt("positions=", list.size()));
    for (const auto& position : list) say(fmt(position));
  });
  gateway->close();
  say("closed");
  return 0;
}

}  // namespace
}  // namespace velkor_trader

int main(int argc, char** argv) {
  using namespace velkor_trader;
  Arguments args;
  try {
    args = parse_arguments(argc, argv);
  } catch (const ValueError& e) {
    std::cerr << "velkor-run: " << e.what() << "\n";
    std::cerr << kUsage << "\n";
    return 2;
  }
  try {
    return run(args);
  } catch (const std::exception& e) {
    say(fmt("error: ", e.what()));
    return 1;
  }
}
