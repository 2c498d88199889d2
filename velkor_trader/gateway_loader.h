// Loads a gateway from its shared library: dlopen the library, find the exported entry
// point (gateway_plugin.h) and construct the gateway. The returned owner keeps the library
// loaded while the gateway lives and closes it only after the gateway is destroyed, so a
// gateway's destructor must have ended every thread it started.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velkor_trader/base_gateway.h"
#include "velkor_trader/gateway_plugin.h"
#include "velkor_trader/options.h"
#include "velkor_trader/security.h"

namespace velkor_trader {

class LoadedGateway {
 public:
  LoadedGateway() = default;
  LoadedGateway(std::shared_ptr<void> library, std::unique_ptr<BaseGateway> gateway);
  LoadedGateway(LoadedGateway&&) noexcept = default;
  LoadedGateway& operator=(LoadedGateway&& other) noexcept;
  ~LoadedGateway();

  BaseGateway* get() const { return gateway_.get(); }
  BaseGateway* operator->() const { return gateway_.get(); }
  BaseGateway& operator*() const { return *gateway_; }
  explicit operator bool() const { return gateway_ != nullptr; }

  // Destroys the gateway, then lets go of the library.
  void reset();

 private:
  std::shared_ptr<void> library_;  // declared first: released after the gateway
  std::unique_ptr<BaseGateway> gateway_;
};

// An opened gateway library: what it says about itself, and the gateway it builds. Copies
// share the library, which stays loaded while a copy or a gateway built from it lives.
class GatewayLibrary {
 public:
  // LookupError (with dlerror's text and the path) when the library cannot be loaded.
  static GatewayLibrary open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  // The library's description; absent when it does not describe itself.
  const GatewayDescription* description() const { return description_; }
  // Builds a gateway; the errors of load_gateway below.
  LoadedGateway create(const GatewayArgs& args) const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<void> handle_;
  const GatewayDescription* description_ = nullptr;
};

// The folders where gateways are looked up by key: each of $VELKOR_TRADER_GATEWAY_PATH, then
// lib/velkor_trader/gateways one level above `anchor_dir`, the folder of the program or of the
// framework library (the install and the build tree lay their gateways out alike).
std::vector<std::filesystem::path> gateway_places(const std::filesystem::path& anchor_dir);

// A gateway given as a file (a path with a '/' or ending ".so") is opened as it is; a key is
// matched, regardless of case, against the keys the libraries in `places` describe themselves
// with, folder by folder, files in name order. LookupError naming the keys found, the places
// searched and the libraries that would not load when nothing matches.
GatewayLibrary find_gateway(const std::string& gateway,
                            const std::vector<std::filesystem::path>& places);

// Opens the library and builds the gateway. LookupError (with dlerror's text and the path)
// when the library cannot be loaded or lacks the entry point; ValueError when the entry
// point gives no gateway; any error that the gateway's construction raises, unchanged.
LoadedGateway load_gateway(const std::filesystem::path& library_path, const GatewayArgs& args);
LoadedGateway load_gateway(const std::filesystem::path& library_path,
                           std::vector<Security> securities, std::string gateway_name,
                           Options options = {});

}  // namespace velkor_trader
