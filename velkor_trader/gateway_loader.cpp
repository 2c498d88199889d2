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

GatewayLibrary GatewayLibrary::open(const std::filesystem::path& path) {
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw LookupError(fmt("Can not load gateway library ", path.string(), ": ", last_dl_error()));
  }
  GatewayLibrary library;
  library.path_ = path;
  library.handle_ = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
  dlerror();
  if (void* symbol = dlsym(handle, kDescribeGatewaySymbol)) {
    library.description_ = reinterpret_cast<DescribeGatewayFunction>(symbol)();
  }
  return library;
}

LoadedGateway GatewayLibrary::create(const GatewayArgs& args) const {
  dlerror();
  void* symbol = dlsym(handle_.get(), kCreateGatewaySymbol);
  if (symbol == nullptr) {
    throw LookupError(fmt("Gateway library ", path_.string(), " has no entry point ",
                          kCreateGatewaySymbol, ": ", last_dl_error()));
  }
  auto create = reinterpret_cast<CreateGatewayFunction>(symbol);
  std::unique_ptr<BaseGateway> gateway;
  try {
    gateway.reset(create(&args));
  } catch (...) {
    // A construction error leaves the library loaded for good: the exception in flight may
    // be of a type, or hold code, that lives in the library. dlopen counts one more user.
    dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    throw;
  }
  if (!gateway) {
    throw ValueError(fmt("Gateway library ", path_.string(), " returned no gateway"));
  }
  return LoadedGateway(handle_, std::move(gateway));
}

LoadedGateway load_gateway(const std::filesystem::path& library_path, const GatewayArgs& args) {
  return GatewayLibrary::open(library_path).create(args);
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
