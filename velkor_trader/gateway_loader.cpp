#include "velkor_trader/gateway_loader.h"

#include <dlfcn.h>

#include <utility>

#include "velkor_trader/errors.h"

namespace velkor_trader {
namespace {

std::string last_dl_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

LoadedGateway::LoadedGateway(std::shared_ptr<void> library, std::unique_ptr<BaseGateway> gateway)
    : library_(std::move(library)), gateway_(std::move(gateway)) {}

LoadedGateway& LoadedGateway::operator=(LoadedGateway&& other) noexcept {
  if (this != &other) {
    reset();
    library_ = std::move(other.library_);
    gateway_ = std::move(other.gateway_);
  }
  return *this;
}

LoadedGateway::~LoadedGateway() {
  reset();
}

void LoadedGateway::reset() {
  gateway_.reset();
  library_.reset();
}

LoadedGateway load_gateway(const std::filesystem::path& library_path, const GatewayArgs& args) {
  dlerror();
  void* handle = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw LookupError(
        fmt("Can not load gateway library ", library_path.string(), ": ", last_dl_error()));
  }

  dlerror();
  void* symbol = dlsym(handle, kCreateGatewaySymbol);
  if (symbol == nullptr) {
    std::string reason = last_dl_error();
    dlclose(handle);
    throw LookupError(fmt("Gateway library ", library_path.string(), " has no entry point ",
                          kCreateGatewaySymbol, ": ", reason));
  }
  auto create = reinterpret_cast<CreateGatewayFunction>(symbol);
  // A construction error leaves the library loaded for good: the exception in flight may
  // be of a type, or hold code, that lives in the library.
  std::unique_ptr<BaseGateway> gateway(create(&args));
  std::shared_ptr<void> library(handle, [](void* h) { dlclose(h); });
  if (!gateway) {
    throw ValueError(fmt("Gateway library ", library_path.string(), " returned no gateway"));
  }
  return LoadedGateway(std::move(library), std::move(gateway));
}

LoadedGateway load_gateway(const std::filesystem::path& library_path,
                           std::vector<Security> securities, std::string gateway_name,
                           Options options) {
  GatewayArgs args;
  args.securities = std::move(securities);
  args.gateway_name = std::move(gateway_name);
  args.options = std::move(options);
  return load_gateway(library_path, args);
}

}  // namespace velkor_trader
