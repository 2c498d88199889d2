/*
 * Prepares a run in two stages: prepare reads the configuration and opens the library, then
 * construct creates the gateway from both. prepare has to come first, since it installs the
 * process-wide configuration that the gateway reads.
 */
#include "velkor_trader/run/loading.h"

#include <system_error>
#include <vector>

#include "velkor_trader/errors.h"
#include "velkor_trader/run/stop.h"
#include "velkor_trader/run/texts.h"

namespace velkor_trader::run {
namespace {

// Follows Linux's link to the running executable; if it cannot be read, the path is empty and
// nothing is thrown.
std::filesystem::path program_dir() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

}  // namespace

GatewayLibrary find_gateway(const std::string& gateway) {
  // The namespace is spelled out because the function of the same name here would hide the one
  // meant.
  return velkor_trader::find_gateway(gateway, gateway_places(program_dir()));
}

Host prepare(const Arguments& args) {
  Host host;
  host.config = load_config(args.config.value_or(default_config_path()));
  // The gateway reads the same process-wide configuration.
  set_velkor_trader_config(host.config);
  if (host.config.SECURITIES.empty()) {
    throw LookupError(fmt("Configuration ", host.config.source.string(), " lists no SECURITIES"));
  }
  host.library = find_gateway(args.gateway);
  // A misspelt or bad --option is bad use, told before the gateway connects.
  if (const auto* description = host.library.description();
      description != nullptr && description->check_options != nullptr) {
    try {
      description->check_options(args.options);
    } catch (const ValueError& e) {
      // Rethrown as UsageError so that main ends with status 2 and points to --help, instead of
      // reporting a failed run.
      throw UsageError(fmt("--option: ", e.what()));
    }
  }
  return host;
}

std::string gateway_name(const Arguments& args, const Host& host) {
  if (args.name) return *args.name;
  if (const auto* description = host.library.description()) return description->key;
  // The file name without its last extension: "x.so" gives "x".
  return host.library.path().stem().string();
}

LoadedGateway construct(const Arguments& args, const Host& host) {
  GatewayArgs gateway_args;
  gateway_args.securities = host.config.SECURITIES;
  gateway_args.gateway_name = gateway_name(args, host);
  gateway_args.options = args.options;
  // SIGINT during a long subscription ends it instead of waiting for it.
  gateway_args.stop_requested = [] { return stop_signal() != 0; };
  auto gateway = host.library.create(gateway_args);
  say(fmt("loaded gateway=", gateway->gateway_name, " securities=", gateway->securities.size(),
          " library=", host.library.path().string()));
  // Set only after creation, so the constructor runs before the chosen mode is known to the
  // gateway.
  gateway->set_trade_mode(args.trade_mode);
  return gateway;
}

Order make_order(const Security& security, const OrderRequest& request) {
  // Fields not named keep their defaults: offset NONE, status UNKNOWN and an empty orderid. A
  // market order carries price 0.
  return Order{.security = security,
               .direction = request.direction,
               .order_type = request.type,
               .quantity = request.quantity,
               .price = request.price};
}

}  // namespace velkor_trader::run
