/*
 * Turns a TOML file into a VelkorTraderConfig and keeps the one the whole process shares.
 * load_config parses the file, then hands each top-level entry it knows to a Reader, which
 * converts it or throws with the file and line; other top-level entries are ignored. The shared
 * configuration is a pointer to a const object under config_mutex: installing a new one swaps the
 * pointer, so whoever holds the old one keeps a complete, unchanged configuration.
 */
#include "velkor_trader/config.h"

#include <toml++/toml.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace velkor_trader {
namespace {

struct Reader {
  std::string file;

  std::string where(const toml::node& node) const {
    return fmt(file, " line ", node.source().begin.line);
  }

  // Being noreturn, it lets the converters below end in this call when no accepted type matched.
  [[noreturn]] void bad(const toml::node& node, std::string_view what) const {
    throw ValueError(fmt("Bad configuration in ", where(node), ": ", what));
  }

  // A table's entries in the order they stand in the file (toml++ keeps them sorted).
  static std::vector<std::pair<std::string, const toml::node*>> in_file_order(
      const toml::table& table) {
    // Points into the table instead of copying, so the table must outlive the result; in
    // load_config, root does.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      // The column decides between keys on one line, as in an inline table: { b = 1, a = 2 } comes
      // out as b, a, where the table itself would give a, b.
      const auto& pa = a.first->source().begin;
      const auto& pb = b.first->source().begin;
      return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    std::vector<std::pair<std::string, const toml::node*>> ordered;
    for (const auto& [key, node] : entries) ordered.emplace_back(std::string(key->str()), node);
    return ordered;
  }

  const toml::table& as_table(const toml::node& node, std::string_view name) const {
    if (const auto* table = node.as_table()) return *table;
    bad(node, fmt(name, " must be a table"));
  }

  std::string text(const toml::node& node, std::string_view name) const {
    if (const auto* value = node.as_string()) return value->get();
    bad(node, fmt(name, " must be text"));
  }

  // Keeps the type written in the file, with no conversion: 5 stays an integer, 5.0 a
  // floating-point number and "5" text. Arrays, tables and dates are refused.
  OptionValue setting(const toml::node& node, std::string_view name) const {
    if (const auto* v = node.as_string()) return v->get();
    if (const auto* v = node.as_integer()) return v->get();
    if (const auto* v = node.as_floating_point()) return v->get();
    if (const auto* v = node.as_boolean()) return v->get();
    bad(node, fmt(name, " must be text, an integer, a number or a boolean"));
  }

  std::map<std::string, Options> gateways(const toml::node& node) const {
    std::map<std::string, Options> result;
    for (const auto& [key, section] : in_file_order(as_table(node, "GATEWAYS"))) {
      // The dotted name serves error messages only, for example GATEWAYS.main.port; the result is
      // stored under the bare key.
      std::string name = "GATEWAYS." + key;
      Options settings;
      for (const auto& [setting_key, value] : in_file_order(as_table(*section, name))) {
        settings.set(setting_key, setting(*value, name + "." + setting_key));
      }
      result.emplace(key, std::move(settings));
    }
    return result;
  }

  std::int64_t time_step(const toml::node& node) const {
    // as_integer gives null for 500.5 or "500", so such a value is refused and never rounded or
    // parsed; 0 and negative integers fail the second test.
    const auto* value = node.as_integer();
    if (value == nullptr || value->get() <= 0) {
      bad(node,
          fmt("TIME_STEP must be a positive whole number of milliseconds, got ", node.type()));
    }
    return value->get();
  }

  std::vector<std::pair<std::string, std::string>> data_path(const toml::node& node) const {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& [key, value] : in_file_order(as_table(node, "DATA_PATH"))) {
      result.emplace_back(key, text(*value, "DATA_PATH." + key));
    }
    return result;
  }

  Security security(const toml::node& node) const {
    const auto& table = as_table(node, "a SECURITIES entry");
    auto field = [&](std::string_view key, bool required) -> std::string {
      const toml::node* value = table.get(key);
      if (value == nullptr) {
        if (required) bad(node, fmt("SECURITIES entry lacks ", key));
        // An absent optional key becomes empty text, but one that is present must still be text:
        // expiry_date = 2025-01-17 without quotes is a TOML date and is refused.
        return {};
      }
      return text(*value, fmt("SECURITIES.", key));
    };
    auto parsed = [&](std::string_view key, auto parse) {
      try {
        return parse(field(key, true));
      } catch (const ValueError& e) {
        bad(*table.get(key), e.what());
      }
    };
    SecurityKind kind = parsed("kind", parse_security_kind);
    Exchange exchange = parsed("exchange", parse_exchange);
    return Security(kind, field("code", true), exchange, field("expiry_date", false),
                    field("quote_currency", false));
  }

  std::vector<Security> securities(const toml::node& node) const {
    const auto* array = node.as_array();
    if (array == nullptr) bad(node, "SECURITIES must be an array of tables");
    std::vector<Security> result;
    for (const auto& entry : *array) result.push_back(security(entry));
    return result;
  }
};

// Guards the pointer below, for reading as well as replacing; the configuration it points to is
// const and needs no lock.
std::mutex config_mutex;
std::shared_ptr<const VelkorTraderConfig> process_config;

}  // namespace

// Returns a copy, so changing it leaves the configuration alone. A section that exists without
// settings gives empty Options, not nullopt.
std::optional<Options> VelkorTraderConfig::gateway(std::string_view key) const {
  auto it = GATEWAYS.find(std::string(key));
  if (it == GATEWAYS.end()) return std::nullopt;
  return it->second;
}

VelkorTraderConfig load_config(const std::filesystem::path& path) {
  // With an error code the check returns false instead of throwing, so a path that can't be
  // examined, or is a directory, also ends in the LookupError.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    throw LookupError(fmt("Configuration file ", path.string(), " not found"));
  }
  toml::table root;
  try {
    root = toml::parse_file(path.string());
  } catch (const toml::parse_error& e) {
    throw ValueError(fmt("Malformed configuration ", path.string(), " line ", e.source().begin.line,
                         ": ", e.description()));
  }
  Reader reader{path.string()};
  VelkorTraderConfig config;
  config.source = path;
  if (const auto* node = root.get("GATEWAYS")) config.GATEWAYS = reader.gateways(*node);
  if (const auto* node = root.get("TIME_STEP")) {
    config.TIME_STEP = reader.time_step(*node);
  } else {
    // The member's default of 60'000 never stands in for a missing entry; it serves configurations
    // built in code.
    throw LookupError(fmt("Configuration ", path.string(), " has no TIME_STEP"));
  }
  if (const auto* node = root.get("DATA_PATH")) config.DATA_PATH = reader.data_path(*node);
  if (const auto* node = root.get("SECURITIES")) config.SECURITIES = reader.securities(*node);
  return config;
}

std::filesystem::path default_config_path() {
  const char* path = std::getenv("VELKOR_TRADER_CONFIG");
  // A variable set to empty text counts as unset. The fallback name is relative, so it depends on
  // the working directory.
  if (path != nullptr && *path != '\0') return path;
  return "velkor_trader_config.toml";
}

std::shared_ptr<const VelkorTraderConfig> velkor_trader_config() {
  // Held during the load as well, so threads that arrive together wait for one load instead of
  // each reading the file.
  std::lock_guard lock(config_mutex);
  if (!process_config) {
    process_config = std::make_shared<const VelkorTraderConfig>(load_config(default_config_path()));
  }
  return process_config;
}

void set_velkor_trader_config(VelkorTraderConfig config) {
  // Built before the lock is taken, so readers wait only for the pointer swap. If this runs before
  // the first velkor_trader_config call, the default file is not read.
  auto installed = std::make_shared<const VelkorTraderConfig>(std::move(config));
  std::lock_guard lock(config_mutex);
  process_config = std::move(installed);
}

}  // namespace velkor_trader
