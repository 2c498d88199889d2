#include "velkor_trader/run/loading.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "velkor_trader/errors.h"
#include "velkor_trader/run/texts.h"

namespace velkor_trader::run {
namespace {

bool names_a_file(std::string_view gateway) {
  return gateway.find('/') != std::string_view::npos || gateway.ends_with(".so");
}

std::filesystem::path program_dir() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : self.parent_path();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<std::filesystem::path> gateway_places() {
  std::vector<std::filesystem::path> places;
  if (const char* path = std::getenv("VELKOR_TRADER_GATEWAY_PATH"); path && *path) {
    for (auto dir : split(path, ':')) {
      if (!dir.empty()) places.emplace_back(dir);
    }
  }
  if (auto dir = program_dir(); !dir.empty()) {
    places.push_back(dir.parent_path() / "lib/velkor_trader/gateways");
  }
  return places;
}

// The shared libraries of one folder, in name order (so the first match is always the same).
std::vector<std::filesystem::path> libraries_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::error_code ignored;
    if (entry.path().extension() == ".so" && entry.is_regular_file(ignored)) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

GatewayLibrary find_gateway(const std::string& gateway) {
  if (names_a_file(gateway)) return GatewayLibrary::open(gateway);
  std::string keys, searched, unloadable;
  for (const auto& place : gateway_places()) {
    append_listed(searched, place.string());
    for (const auto& file : libraries_in(place)) {
      try {
        auto library = GatewayLibrary::open(file);
        const auto* description = library.description();
        if (description == nullptr) continue;
        if (lower(description->key) == lower(gateway)) return library;
        append_listed(keys, description->key);
      } catch (const LookupError& e) {
        append_listed(unloadable, e.what());
      }
    }
  }
  throw LookupError(
      fmt("Unknown gateway key '", gateway, "' (known: ",
          keys.empty() ? fmt("none in ", searched.empty() ? "(no place)" : searched) : keys,
          unloadable.empty() ? "" : fmt("; not loadable: ", unloadable),
          "); give the library's file instead"));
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
  return host;
}

std::string gateway_name(const Arguments& args, const Host& host) {
  if (args.name) return *args.name;
  if (const auto* description = host.library.description()) return description->key;
  return host.library.path().stem().string();
}

LoadedGateway construct(const Arguments& args, const Host& host) {
  GatewayArgs gateway_args;
  gateway_args.securities = host.config.SECURITIES;
  gateway_args.gateway_name = gateway_name(args, host);
  gateway_args.options = args.options;
  auto gateway = host.library.create(gateway_args);
  say(fmt("loaded gateway=", gateway->gateway_name, " securities=", gateway->securities.size(),
          " library=", host.library.path().string()));
  gateway->set_trade_mode(args.trade_mode);
  return gateway;
}

Order make_order(const Security& security, const OrderRequest& request) {
  return Order{.security = security,
               .direction = request.direction,
               .order_type = request.type,
               .quantity = request.quantity,
               .price = request.price};
}

}  // namespace velkor_trader::run
