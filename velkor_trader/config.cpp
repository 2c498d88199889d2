/*
 * Reads a TOML file into a VelkorTraderConfig and holds the one configuration the process shares.
 * load_config checks the path, parses the file into a node tree and passes the four top-level
 * entries it knows to a Reader, which turns nodes into typed values and reports a bad one with
 * file and line. Other top-level keys are ignored. velkor_trader_config loads on demand and
 * set_velkor_trader_config installs a ready one; both work on the same pointer under config_mutex.
 */
#include "velkor_trader/config.h"

#include <toml++/toml.h>
#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"
#include "velkor_trader/plain_text.h"

namespace velkor_trader {
namespace {

// Carries just the file name for messages. The nodes passed in belong to the parsed table, which
// must outlive the calls; results are copies.
struct Reader {
  std::string file;

  std::string where(const toml::node& node) const {
    return fmt(file, " line ", node.source().begin.line);
  }

  // Being noreturn, it lets the converters below end with a call to it instead of a return.
  [[noreturn]] void bad(const toml::node& node, std::string_view what) const {
    throw ValueError(fmt("Bad configuration in ", where(node), ": ", what));
  }

  // A table's entries in the order they stand in the file (toml++ keeps them sorted).
  static std::vector<std::pair<std::string, const toml::node*>> in_file_order(
      const toml::table& table) {
    // Pointers into the table, so sorting moves no nodes; the table must stay alive while the
    // result is used.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      // The column decides within one line: the inline table { b = 1, a = 2 } gives b, then a.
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

  OptionValue setting(const toml::node& node, std::string_view name) const {
    if (const auto* v = node.as_string()) {
      // Hosts and accounts travel to the broker: no control character may split them.
      try {
        check_plain_text(name, v->get());
      } catch (const ValueError& e) {
        bad(node, e.what());
      }
      return v->get();
    }
    // TOML keeps the two number types apart: 5 is stored as an integer, 5.0 as a floating-point
    // value. Dates, arrays and nested tables match none of these and are refused.
    if (const auto* v = node.as_integer()) return v->get();
    if (const auto* v = node.as_floating_point()) return v->get();
    if (const auto* v = node.as_boolean()) return v->get();
    bad(node, fmt(name, " must be text, an integer, a number or a boolean"));
  }

  std::map<std::string, Options> gateways(const toml::node& node) const {
    std::map<std::string, Options> result;
    // The resulting map sorts gateways by key, so file order here decides just which bad entry is
    // reported first. The settings inside a section reach Options in file order.
    for (const auto& [key, section] : in_file_order(as_table(node, "GATEWAYS"))) {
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
    const auto* value = node.as_integer();
    // The null test comes first because as_integer gives null for another type; 60000.0 is
    // therefore refused too.
    if (value == nullptr || value->get() <= 0) {
      bad(node,
          fmt("TIME_STEP must be a positive whole number of milliseconds, got ", node.type()));
    }
    // Bars come in whole minutes: 90000 would silently become 2-minute bars.
    if (value->get() % 60'000 != 0) {
      // 120000 leaves no remainder and passes; 90000 leaves 30000 and 500 leaves 500, so both are
      // refused.
      bad(node, fmt("TIME_STEP must be a whole number of minutes (a multiple of 60000 "
                    "milliseconds), got ",
                    value->get()));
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

  // Works in stages: read the texts, check them, parse the enums, then build the Security. A
  // missing required field is reported at the entry's line, a wrong type at the value's own line.
  Security security(const toml::node& node) const {
    const auto& table = as_table(node, "a SECURITIES entry");
    auto field = [&](std::string_view key, bool required) -> std::string {
      const toml::node* value = table.get(key);
      if (value == nullptr) {
        if (required) bad(node, fmt("SECURITIES entry lacks ", key));
        // An absent optional field becomes empty text, which still goes through checked and on to
        // the Security constructor.
        return {};
      }
      return text(*value, fmt("SECURITIES.", key));
    };
    // Every text is read (a wrong type named once) and checked before any is parsed.
    const std::string code = field("code", true);
    // Names the entry by its code, so a message about another field tells which security it
    // concerns.
    const std::string named = fmt("SECURITIES entry ", quoted_text(code), ": ");
    auto checked = [&](std::string_view key, std::string_view what, std::string value) {
      try {
        check_plain_text(what, value);
      } catch (const ValueError& e) {
        bad(*table.get(key), e.what());
      }
      return value;
    };
    // The returned copy is dropped; this call matters for its throw.
    checked("code", "SECURITIES code", code);
    const std::string kind_text = checked("kind", named + "kind", field("kind", true));
    const std::string exchange_text =
        checked("exchange", named + "exchange", field("exchange", true));
    std::string expiry = checked("expiry_date", named + "expiry_date", field("expiry_date", false));
    std::string currency =
        checked("quote_currency", named + "quote_currency", field("quote_currency", false));
    // Used for required keys alone: field has already found them, so table.get(key) is not null
    // when an error is reported.
    auto parsed = [&](std::string_view key, const std::string& value, auto parse) {
      try {
        return parse(value);
      } catch (const ValueError& e) {
        bad(*table.get(key), e.what());
      }
    };
    SecurityKind kind = parsed("kind", kind_text, parse_enum<SecurityKind>);
    Exchange exchange = parsed("exchange", exchange_text, parse_enum<Exchange>);
    try {
      return Security(kind, code, exchange, std::move(expiry), std::move(currency));
    } catch (const ValueError& e) {
      // The constructor judges the fields together, so its error is placed at the entry, not at
      // one field.
      bad(node, e.what());
    }
  }

  std::vector<Security> securities(const toml::node& node) const {
    const auto* array = node.as_array();
    if (array == nullptr) bad(node, "SECURITIES must be an array of tables");
    std::vector<Security> result;
    // Entries keep their order and repeats are kept; the first bad entry ends the load by its
    // exception.
    for (const auto& entry : *array) result.push_back(security(entry));
    return result;
  }
};

std::mutex config_mutex;
// Guarded by config_mutex; null until the first load or install. The object is const, so holders
// can read it without the lock.
std::shared_ptr<const VelkorTraderConfig> process_config;

}  // namespace

// Returns a copy. A section that is present but has no settings gives an empty Options, not an
// empty optional.
std::optional<Options> VelkorTraderConfig::gateway(std::string_view key) const {
  auto it = GATEWAYS.find(std::string(key));
  if (it == GATEWAYS.end()) return std::nullopt;
  return it->second;
}

VelkorTraderConfig load_config(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code form reports a missing path through the status instead of throwing, so the
  // LookupError below can name the file. Symbolic links are followed: a link to a regular file is
  // accepted.
  const auto status = std::filesystem::status(path, error);
  if (!std::filesystem::exists(status)) {
    throw LookupError(fmt("Configuration file ", path.string(), " not found"));
  }
  if (!std::filesystem::is_regular_file(status)) {
    // A directory, a FIFO or a device: reading one would fail or never end.
    throw ValueError(fmt("Configuration file ", path.string(), " is not a regular file (",
                         std::filesystem::is_directory(status) ? "a directory"
                         : std::filesystem::is_fifo(status)    ? "a FIFO"
                                                               : "a device or special file",
                         ")"));
  }
  // Owns the nodes the Reader looks at, so it must live until the last section is read.
  toml::table root;
  try {
    root = toml::parse_file(path.string());
  } catch (const toml::parse_error& e) {
    // Translated so that callers need not know the parser's own exception type.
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
    // The member's default of 60000 does not stand in for a missing key; the other three sections
    // may be absent.
    throw LookupError(fmt("Configuration ", path.string(), " has no TIME_STEP"));
  }
  if (const auto* node = root.get("DATA_PATH")) config.DATA_PATH = reader.data_path(*node);
  if (const auto* node = root.get("SECURITIES")) config.SECURITIES = reader.securities(*node);
  return config;
}

std::filesystem::path default_config_path() {
  const char* path = std::getenv("VELKOR_TRADER_CONFIG");
  // A variable set to empty text counts as unset. The default name is relative to the working
  // directory.
  if (path != nullptr && *path != '\0') return path;
  return "velkor_trader_config.toml";
}

std::shared_ptr<const VelkorTraderConfig> velkor_trader_config() {
  std::lock_guard lock(config_mutex);
  if (!process_config) {
    // Loading happens with the mutex held, so threads that arrive together wait for one load. If
    // it throws, the pointer stays null.
    process_config = std::make_shared<const VelkorTraderConfig>(load_config(default_config_path()));
  }
  return process_config;
}

void set_velkor_trader_config(VelkorTraderConfig config) {
  // Built before the lock is taken, to keep the locked part short. Threads holding the previous
  // configuration keep it alive through their own pointers. Installing before the first read means
  // the default file is not loaded.
  auto installed = std::make_shared<const VelkorTraderConfig>(std::move(config));
  std::lock_guard lock(config_mutex);
  process_config = std::move(installed);
}

}  // namespace velkor_trader
