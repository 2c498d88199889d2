// The framework's configuration (velkor_trader_config): gateway settings sections, the
// time step and the data paths, read from a TOML file. Programs read the process-wide
// configuration, loaded on first use from ./velkor_trader_config.toml or the file named by
// VELKOR_TRADER_CONFIG; tests load an explicit file or install their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velkor_trader/options.h"
#include "velkor_trader/security.h"

namespace velkor_trader {

struct VelkorTraderConfig {
  // Gateway key to its settings, from the tables [GATEWAYS.<key>].
  std::map<std::string, Options> GATEWAYS;
  // The framework's time step in milliseconds (required, positive).
  std::int64_t TIME_STEP = 60'000;
  // Data-field name ("kline", "capdist") to path, in the order of the file.
  std::vector<std::pair<std::string, std::string>> DATA_PATH;
  // Securities to trade, from [[SECURITIES]] (kind, code, exchange, expiry_date,
  // quote_currency); optional.
  std::vector<Security> SECURITIES;
  // The file it was read from; empty when built in code.
  std::filesystem::path source;

  // The settings of one gateway, empty when the file has no such section.
  std::optional<Options> gateway(std::string_view key) const;
};

// Reads a configuration file. A missing file is a LookupError naming it; a malformed file
// or a value of the wrong type is a ValueError naming the file, the line and the value.
VelkorTraderConfig load_config(const std::filesystem::path& path);

// ./velkor_trader_config.toml, or the path in VELKOR_TRADER_CONFIG when that is set.
std::filesystem::path default_config_path();

// The process-wide configuration: loaded from default_config_path() on first use (a failed
// load is thrown to the caller and retried on the next call), or the one last installed.
std::shared_ptr<const VelkorTraderConfig> velkor_trader_config();
void set_velkor_trader_config(VelkorTraderConfig config);

}  // namespace velkor_trader
