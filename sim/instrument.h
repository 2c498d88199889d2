// The instruments the simulator knows: contract details as TWS reports them plus the few
// figures the price model needs. A built-in universe covers every kind the gateway maps;
// a JSON file can add instruments or replace built-in ones (matched by conId).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace twssim {

struct Instrument {
  // Contract.
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date;  // YYYYMMDD for futures, empty otherwise
  std::string multiplier;       // as TWS sends it, empty for stocks
  std::string exchange;
  std::string primary_exchange;
  std::string currency;
  std::string local_symbol;
  std::string trading_class;
  // Options: the right (C, P), the strike and the underlying, whose price sets the option's.
  std::string right;
  double strike = 0;
  std::int64_t underlying_con_id = 0;
  // Details.
  std::string market_name;
  double min_tick = 0.01;
  std::string order_types = "LMT,MKT,STP";
  std::string valid_exchanges;
  int price_magnifier = 1;
  std::string long_name;
  std::string contract_month;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string time_zone_id;
  std::string trading_hours;  // "HHMM-HHMM" sessions joined by ',', expanded per day when sent
  std::string liquid_hours;
  std::string market_rule_ids;
  std::string stock_type;
  double min_size = 1;
  double size_increment = 1;
  double suggested_size_increment = 1;
  // The account's market-data permission: "live", "delayed" (no live subscription, delayed
  // data free) or "none".
  std::string market_data = "live";
  // A trading halt the scenario puts on it: 0 none, 1 a general halt, 2 a volatility halt
  // (tick 49's values). A halted instrument streams no quotes and fills no orders.
  int halted = 0;
  // The first day of its history (YYYYMMDD), which reqHeadTimestamp reports.
  std::string history_start = "20000103";
  // Price model.
  double base_price = 100;
  double volatility = 0.002;  // relative size of the price swings
  int spread_ticks = 1;

  // Multiplier as a number (1 when empty).
  double multiplier_value() const;
};

std::vector<Instrument> builtin_universe();

// Reads a JSON array of instruments (keys as the member names above). An entry whose con_id
// matches an instrument in `universe` replaces its given fields; others are added.
void extend_universe(std::vector<Instrument>& universe, const nlohmann::json& entries);

// The error for a JSON value of the wrong type under `key`: the key, then the JSON
// library's reason without its "[json.exception...] " tag, so a file's author reads one
// plain line.
std::invalid_argument json_value_error(const std::string& key, const std::exception& e);

nlohmann::json to_json(const Instrument& instrument);

// What a contract-details (or order) request names; empty texts and 0 match anything.
struct ContractQuery {
  std::int64_t con_id = 0;
  std::string symbol;
  std::string sec_type;
  std::string last_trade_date;  // a full date or a YYYYMM month
  std::string exchange;
  std::string currency;
  std::string local_symbol;
  double strike = 0;  // options: 0 matches any strike, "" any right
  std::string right{};
};

// Matches like TWS: by conId when given, else by symbol, type, exchange (the listing exchange
// or one of its valid exchanges), currency, expiry, local symbol, strike and right (C or CALL,
// P or PUT), each when given.
std::vector<const Instrument*> match_instruments(const std::vector<Instrument>& universe,
                                                 const ContractQuery& query);

// Expands "0930-1200,1300-1600" into TWS form for `days` days from `yyyymmdd` on:
// "20261222:0930-20261222:1200;20261222:1300-20261222:1600;...". "24h" means open all day.
// A day `closed` holds (days since 1970-01-01) reads "20261226:CLOSED".
std::string expand_hours(const std::string& sessions, const std::string& yyyymmdd, int days,
                         const std::function<bool(std::int64_t day)>& closed = nullptr);

}  // namespace twssim
