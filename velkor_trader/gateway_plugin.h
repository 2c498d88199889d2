// How a gateway library makes itself loadable: it exports one function with C linkage, so
// the framework finds it by its plain name with dlsym, and builds the gateway from the
// framework's construction arguments. The function is C++ inside: construction errors
// (velkor_trader::Error and its kinds) pass through it to the loader's caller.
#pragma once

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
};

using CreateGatewayFunction = BaseGateway* (*)(const GatewayArgs* args);
inline constexpr const char* kCreateGatewaySymbol = "velkor_trader_create_gateway";

}  // namespace velkor_trader

// Returns a new gateway that the caller owns (delete through BaseGateway), or throws.
extern "C" velkor_trader::BaseGateway* velkor_trader_create_gateway(
    const velkor_trader::GatewayArgs* args);

// Defines the entry point in a gateway library (use at global scope). `factory` is a callable
// std::unique_ptr<velkor_trader::BaseGateway>(const velkor_trader::GatewayArgs&):
//   VELKOR_TRADER_EXPORT_GATEWAY(make_brokerlink)
#define VELKOR_TRADER_EXPORT_GATEWAY(factory)                                   \
  extern "C" __attribute__((visibility("default"))) velkor_trader::BaseGateway* \
  velkor_trader_create_gateway(const velkor_trader::GatewayArgs* args) {        \
    std::unique_ptr<velkor_trader::BaseGateway> gateway = (factory)(*args);     \
    return gateway.release();                                                   \
  }
