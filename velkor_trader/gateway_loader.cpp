/*
 * Finds, opens and builds gateways from shared libraries. A key goes through gateway_places and
 * find_gateway, which opens candidate libraries until a description matches; a file goes straight
 * to GatewayLibrary::open. create then calls the library's entry point and pairs the new gateway
 * with a shared handle. That handle is closed when its last owner goes, so everywhere the gateway
 * must be destroyed before its share of the handle is released.
 */
#include "velkor_trader/gateway_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <utility>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace velkor_trader {
namespace {

// dlerror hands out its text once and then forgets it, so call this a single time, right after the
// failure.
std::string last_dl_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

bool names_a_file(std::string_view gateway) {
  return gateway.find('/') != std::string_view::npos || gateway.ends_with(".so");
}

// The cast to unsigned char is needed because tolower is undefined for negative char values, such
// as bytes of UTF-8 text.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void append_listed(std::string& list, const std::string& item) {
  list += fmt(list.empty() ? "" : ", ", item);
}

// The shared libraries of one folder, in name order (so the first match is always the same).
std::vector<std::filesystem::path> libraries_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // With an error code, a folder that is missing or cannot be opened gives an empty range, so one
  // absent place does not end the search.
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

// The order is the precedence: the variable's folders come before the installed one. "/a::/b"
// gives /a and /b, as empty parts are skipped. An anchor of /opt/x/bin adds
// /opt/x/lib/velkor_trader/gateways; it must have no trailing slash, or parent_path would only
// strip that.
std::vector<std::filesystem::path> gateway_places(const std::filesystem::path& anchor_dir) {
  std::vector<std::filesystem::path> places;
  if (const char* path = std::getenv("VELKOR_TRADER_GATEWAY_PATH"); path && *path) {
    std::string_view rest(path);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const auto dir = rest.substr(0, colon);
      if (!dir.empty()) places.emplace_back(dir);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (!anchor_dir.empty())
    places.push_back(anchor_dir.parent_path() / "lib/velkor_trader/gateways");
  return places;
}

GatewayLibrary find_gateway(const std::string& gateway,
                            const std::vector<std::filesystem::path>& places) {
  if (names_a_file(gateway)) return GatewayLibrary::open(gateway);
  std::string keys, searched, unloadable;
  for (const auto& place : places) {
    append_listed(searched, place.string());
    for (const auto& file : libraries_in(place)) {
      try {
        auto library = GatewayLibrary::open(file);
        const auto* description = library.description();
        // A library without a description cannot be matched by key and is not listed among the
        // known ones; it can still be opened by file.
        if (description == nullptr) continue;
        if (lower(description->key) == lower(gateway)) return library;
        // The key is copied into the list because a library that does not match may be unloaded at
        // the end of this pass, taking its description along.
        append_listed(keys, description->key);
      } catch (const LookupError& e) {
        // A library that will not load is noted and passed over, so it cannot hide a good match
        // later in the search.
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

LoadedGateway::LoadedGateway(std::shared_ptr<void> library, std::unique_ptr<BaseGateway> gateway)
    : library_(std::move(library)), gateway_(std::move(gateway)) {}

// A defaulted assignment would replace library_ first, which could unload the code that the old
// gateway's destructor still has to run. reset() takes the old pair down in the right order.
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
  // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
  // the equally named entry points of several gateway libraries apart.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw LookupError(fmt("Can not load gateway library ", path.string(), ": ", last_dl_error()));
  }
  GatewayLibrary library;
  library.path_ = path;
  library.handle_ = std::shared_ptr<void>(handle, [](void* h) { dlclose(h); });
  dlerror();
  // The description is optional: without the symbol, description_ stays null and the open still
  // succeeds.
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
  // The gateway gets its own share of the handle, so it may outlive this GatewayLibrary, as it
  // does in load_gateway, where the library object is a temporary.
  return LoadedGateway(handle_, std::move(gateway));
}

LoadedGateway load_gateway(const std::filesystem::path& library_path, const GatewayArgs& args) {
  return GatewayLibrary::open(library_path).create(args);
}

LoadedGateway load_gateway(const std::filesystem::path& library_path,
                           std::vector<Security> securities, std::string gateway_name,
                           Options options) {
  // start and end stay unset and fees keeps the shared base model.
  GatewayArgs args;
  args.securities = std::move(securities);
  args.gateway_name = std::move(gateway_name);
  args.options = std::move(options);
  return load_gateway(library_path, args);
}

}  // namespace velkor_trader
