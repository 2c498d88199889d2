// How a gateway library makes itself loadable: it exports functions with C linkage, so the
// framework finds them by their plain names with dlsym. One builds the gateway from the
// framework's construction arguments; the other, optional, describes the gateway before
// anything is built, so a host can find it by its key and help with its set-up without
// knowing any gateway. The functions are C++ inside: construction errors
// (velkor_trader::Error and its kinds) pass through to the loader's caller.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velkor_trader/base_gateway.h"
#include "velkor_trader/datetime.h"
#include "velkor_trader/fees.h"
#include "velkor_trader/options.h"
#include "velkor_trader/security.h"

namespace velkor_trader {

// Everything a gateway constructor receives from the framework.
struct GatewayArgs {
  std::vector<Security> securities;
  std::string gateway_name;
  std::optional<DateTime> start;
  std::optional<DateTime> end;
  std::shared_ptr<const BaseFees> fees = base_fees();
  Options options;
  // Asked while the gateway is constructed: true means the host was asked to stop (SIGINT),
  // and a gateway whose construction waits on its broker may cut it short with an error.
  std::function<bool()> stop_requested;
};

using CreateGatewayFunction = BaseGateway* (*)(const GatewayArgs* args);
inline constexpr const char* kCreateGatewaySymbol = "velkor_trader_create_gateway";

// What a gateway tells about itself. It lives in the library: valid while that is loaded.
struct GatewayDescription {
  // The key it is known by: its section of GATEWAYS, and the name a host accepts for it.
  std::string key;
  // Its library file, as built and installed.
  std::string library;
  // Whether a failed construction means the broker could not be reached or refused the
  // connection (so the hints below apply), not bad settings or data. Null: a ConnectionError.
  bool (*is_connection_failure)(const std::exception& failure) = nullptr;
  // Lines that help set up the broker side after such a failure, from the gateway's settings
  // section (empty when the configuration has none). Null: no hints.
  std::vector<std::string> (*connection_hints)(const Options& settings) = nullptr;
  // Checks the named options before anything is built: a ValueError naming an option the
  // gateway reads under no such name (a typo would be ignored otherwise) or a value it
  // would refuse. Null: options are not checked beforehand.
  void (*check_options)(const Options& options) = nullptr;
};

using DescribeGatewayFunction = const GatewayDescription* (*)();
inline constexpr const char* kDescribeGatewaySymbol = "velkor_trader_describe_gateway";

}  // namespace velkor_trader

// Returns a new gateway that the caller owns (delete through BaseGateway), or throws.
extern "C" velkor_trader::BaseGateway* velkor_trader_create_gateway(
    const velkor_trader::GatewayArgs* args);
// The gateway's description, owned by the library.
extern "C" const velkor_trader::GatewayDescription* velkor_trader_describe_gateway();

// Defines the entry point in a gateway library (use at global scope). `factory` is a callable
// std::unique_ptr<velkor_trader::BaseGateway>(const velkor_trader::GatewayArgs&):
//   VELKOR_TRADER_EXPORT_GATEWAY(make_my_gateway)
#define VELKOR_TRADER_EXPORT_GATEWAY(factory)                                   \
  extern "C" __attribute__((visibility("default"))) velkor_trader::BaseGateway* \
  velkor_trader_create_gateway(const velkor_trader::GatewayArgs* args) {        \
    std::unique_ptr<velkor_trader::BaseGateway> gateway = (factory)(*args);     \
    return gateway.release();                                                   \
  }

// Defines the description entry point (use at global scope). `describe` is a callable
// const velkor_trader::GatewayDescription&(), returning an object that outlives the call:
//   VELKOR_TRADER_DESCRIBE_GATEWAY(my_gateway_description)
#define VELKOR_TRADER_DESCRIBE_GATEWAY(describe)                                             \
  extern "C" __attribute__((visibility("default"))) const velkor_trader::GatewayDescription* \
  velkor_trader_describe_gateway() {                                                         \
    return &(describe)();                                                                    \
  }
