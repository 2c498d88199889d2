// Loading: the configuration, the gateway library (a file, or found by the key it describes
// itself with), and the gateway built from both. The host names no gateway of its own.
#pragma once

#include <filesystem>
#include <string>

#include "velkor_trader/config.h"
#include "velkor_trader/gateway_loader.h"
#include "velkor_trader/run/flags.h"

namespace velkor_trader::run {

struct Host {
  VelkorTraderConfig config;
  GatewayLibrary library;
};

// Reads the configuration (installed process-wide: the gateway reads it too) and opens the
// gateway library. Errors name the file or the places searched.
Host prepare(const Arguments& args);

// The library behind --gateway: a path (with a '/' or ending ".so") is opened as it is; a key
// is matched, regardless of case, against the keys of the gateway libraries in
// $VELKOR_TRADER_GATEWAY_PATH, then in lib/velkor_trader/gateways beside this program (the
// install, and the build tree, which lays its gateways out alike).
GatewayLibrary find_gateway(const std::string& gateway);

// --name, else the key the library describes itself with, else its file's name.
std::string gateway_name(const Arguments& args, const Host& host);

LoadedGateway construct(const Arguments& args, const Host& host);

Order make_order(const Security& security, const OrderRequest& request);

}  // namespace velkor_trader::run
