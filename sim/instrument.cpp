/*
 * Holds the simulator's table of tradable contracts: builds the default list, lets JSON entries
 * amend or extend it, and finds the contracts a client's query describes. The list is a plain
 * vector owned by the caller, and an entry's con_id is the key by which JSON changes it. Lookups
 * hand out pointers into that vector, so extending it must come before lookups whose results are
 * kept. Session hours are stored as short daily patterns and given dates only when expand_hours is
 * called.
 */
#include "sim/instrument.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "sim/civil_date.h"

namespace twssim {

// An instrument without a multiplier counts as 1, so callers can multiply by this unconditionally.
// Text that does not start with a number makes std::stod throw.
double Instrument::multiplier_value() const {
  if (multiplier.empty()) return 1;
  return std::stod(multiplier);
}

namespace {

// A small AAPL chain: three monthly expiries (third Fridays), five strikes around the stock's
// base price, calls and puts, under the listed classes' usual terms (100 shares, penny ticks,
// regular hours only). conIds are made up, one block per expiry.
void add_aapl_options(std::vector<Instrument>& u) {
  // A copy: the chain's instruments join the same vector.
  const Instrument stock =
      *std::find_if(u.begin(), u.end(), [](const Instrument& i) { return i.con_id == 265598; });
  // The index spaces the conId blocks 100 apart, while n counts the ten contracts within one
  // expiry.
  int expiry_index = 0;
  for (const char* expiry : {"20270115", "20270219", "20270319"}) {
    int n = 0;
    for (const double strike : {170.0, 180.0, 190.0, 200.0, 210.0}) {
      for (const char* right : {"C", "P"}) {
        Instrument i;
        // The 170 put of the second expiry gets 780000000 + 100 + 1 = 780000101. More than 100
        // contracts per expiry would run into the next block.
        i.con_id = 780000000 + expiry_index * 100 + n++;
        i.symbol = "AAPL";
        i.sec_type = "OPT";
        i.last_trade_date = expiry;
        i.multiplier = "100";
        i.exchange = "SMART";
        i.currency = "USD";
        char local[32];
        // The root is padded to six characters, then come YYMMDD, the right and the strike in
        // thousandths over eight digits: the first call is "AAPL  270115C00170000". That is 21
        // characters, so the 32-byte buffer has room. Skipping two characters of expiry drops the
        // century.
        std::snprintf(local, sizeof local, "AAPL  %s%s%08d", expiry + 2, right,
                      static_cast<int>(strike * 1000));
        i.local_symbol = local;
        i.trading_class = "AAPL";
        i.right = right;
        i.strike = strike;
        i.underlying_con_id = stock.con_id;
        i.market_name = "AAPL";
        i.min_tick = 0.01;
        i.valid_exchanges = "SMART,AMEX,CBOE,PHLX,ISE,BOX,BATS,NASDAQOM,MIAX,EDGX";
        i.long_name = stock.long_name;
        // This constructor takes the first six characters, so "20270115" gives the month "202701".
        i.contract_month = std::string(expiry, 6);
        i.industry = stock.industry;
        i.category = stock.category;
        i.subcategory = stock.subcategory;
        i.time_zone_id = "US/Eastern";
        i.trading_hours = "0930-1600";
        i.liquid_hours = "0930-1600";
        i.market_rule_ids = "32";
        i.base_price = strike;  // unused: an option's price follows its underlying
        i.spread_ticks = 4;
        u.push_back(i);
      }
    }
    ++expiry_index;
  }
}

}  // namespace

// Order matters in one place: the option chain copies its descriptive fields from the AAPL stock,
// which must already be in the vector.
std::vector<Instrument> builtin_universe() {
  std::vector<Instrument> u;
  {
    Instrument i;
    i.con_id = 57326449;
    i.symbol = "1157";
    i.sec_type = "STK";
    i.exchange = "SEHK";
    i.primary_exchange = "SEHK";
    i.currency = "HKD";
    i.local_symbol = "1157";
    i.trading_class = "1157";
    i.market_name = "1157";
    i.min_tick = 0.01;
    i.valid_exchanges = "SEHK";
    i.long_name = "ZOOMLION HEAVY INDUSTRY S-H";
    i.industry = "Industrial";
    i.category = "Machinery-Constr&Mining";
    i.subcategory = "Machinery-Constr&Mining";
    i.time_zone_id = "Asia/Hong_Kong";
    // The lunch break is expressed as two sessions separated by a comma, the form expand_hours
    // splits.
    i.trading_hours = "0930-1200,1300-1600";
    i.liquid_hours = "0930-1200,1300-1600";
    i.market_rule_ids = "1";
    i.stock_type = "COMMON";
    i.min_size = 200;
    i.size_increment = 200;
    i.suggested_size_increment = 200;
    i.base_price = 6.5;
    u.push_back(i);
  }
  {
    Instrument i;
    i.con_id = 265598;
    i.symbol = "AAPL";
    i.sec_type = "STK";
    i.exchange = "SMART";
    i.primary_exchange = "NASDAQ";
    i.currency = "USD";
    i.local_symbol = "AAPL";
    i.trading_class = "NMS";
    i.market_name = "NMS";
    i.min_tick = 0.01;
    i.valid_exchanges = "SMART,AMEX,NYSE,CBOE,ARCA,ISLAND,NASDAQ";
    i.long_name = "APPLE INC";
    i.industry = "Technology";
    i.category = "Computers";
    i.subcategory = "Computers";
    i.time_zone_id = "US/Eastern";
    i.trading_hours = "0400-2000";
    i.liquid_hours = "0930-1600";
    i.market_rule_ids = "26";
    i.stock_type = "COMMON";
    i.base_price = 190;
    u.push_back(i);
  }
  {
    Instrument i;
    i.con_id = 12087792;
    i.symbol = "EUR";
    i.sec_type = "CASH";
    i.exchange = "IDEALPRO";
    i.currency = "USD";
    i.local_symbol = "EUR.USD";
    i.trading_class = "EUR.USD";
    i.market_name = "EUR.USD";
    i.min_tick = 0.00005;
    i.order_types = "LMT,MKT,STP";
    i.valid_exchanges = "IDEALPRO";
    i.long_name = "European Monetary Union Euro";
    i.category = "Currency";
    i.time_zone_id = "US/Eastern";
    // "24h" is a keyword that expand_hours turns into one session, 0000-2359.
    i.trading_hours = "24h";
    i.liquid_hours = "24h";
    i.market_rule_ids = "239";
    i.min_size = 1;
    i.base_price = 1.085;
    i.volatility = 0.0005;
    u.push_back(i);
  }
  {
    Instrument i;
    i.con_id = 479624278;
    i.symbol = "BTC";
    i.sec_type = "CRYPTO";
    i.exchange = "PAXOS";
    i.currency = "USD";
    i.local_symbol = "BTC.USD";
    i.trading_class = "BTC";
    i.market_name = "BTC";
    i.min_tick = 0.25;
    i.order_types = "LMT,MKT";
    i.valid_exchanges = "PAXOS";
    i.long_name = "Bitcoin";
    i.time_zone_id = "US/Central";
    i.trading_hours = "24h";
    i.liquid_hours = "24h";
    i.market_rule_ids = "2545";
    i.min_size = 0.0001;
    i.size_increment = 0.00000001;
    i.suggested_size_increment = 0.0001;
    i.base_price = 65000;
    i.volatility = 0.004;
    u.push_back(i);
  }
  // The two futures differ only in the values listed here and share the remaining terms. The LL
  // suffixes keep con_id 64 bits wide, and both tuples need identical element types for the braced
  // list to compile.
  for (const auto& [con_id, local, month, date, price] :
       {std::tuple{637533641LL, "ESH7", "202703", "20270319", 5000.0},
        std::tuple{649180678LL, "ESM7", "202706", "20270618", 5040.0}}) {
    Instrument i;
    i.con_id = con_id;
    i.symbol = "ES";
    i.sec_type = "FUT";
    i.last_trade_date = date;
    i.multiplier = "50";
    i.exchange = "CME";
    i.currency = "USD";
    i.local_symbol = local;
    i.trading_class = "ES";
    i.market_name = "ES";
    i.min_tick = 0.25;
    i.valid_exchanges = "CME,QBALGO";
    i.long_name = "E-mini S&P 500";
    i.contract_month = month;
    i.time_zone_id = "US/Central";
    // The evening session stops at 2359 and the next day's pattern resumes at 0000, because a
    // session's start and end are both stamped with the same date.
    i.trading_hours = "0000-1600,1700-2359";
    i.liquid_hours = "0830-1500";
    i.market_rule_ids = "67";
    i.base_price = price;
    u.push_back(i);
  }
  // Comes after the stock was added: the lookup inside dereferences its result without testing for
  // the end.
  add_aapl_options(u);
  return u;
}

// Drops the JSON library's own prefix, so "[json.exception.type_error.302] type must be string,
// but is number" under the key "symbol" reads: "symbol": type must be string, but is number. A
// message without that prefix is kept whole.
std::invalid_argument json_value_error(const std::string& key, const std::exception& e) {
  std::string why = e.what();
  if (const auto bracket = why.find("] "); why.rfind("[json.", 0) == 0 && bracket != why.npos)
    why.erase(0, bracket + 2);
  return std::invalid_argument("\"" + key + "\": " + why);
}

namespace {

// A value of the wrong type names its key (the caller adds which instrument).
template <class T>
void take(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  // An absent key leaves the field as it was. This is what lets a short entry change one field of
  // an existing instrument and lets a new one keep its defaults.
  if (it == j.end()) return;
  try {
    out = it->get<T>();
  } catch (const nlohmann::json::exception& e) {
    throw json_value_error(key, e);
  }
}

// Copies the recognised keys of a JSON entry onto an instrument; unknown keys are ignored. The two
// checks look at the resulting field, not at the JSON, so they run whether or not the entry names
// the key.
void apply(Instrument& i, const nlohmann::json& j) {
  take(j, "con_id", i.con_id);
  take(j, "symbol", i.symbol);
  take(j, "sec_type", i.sec_type);
  take(j, "last_trade_date", i.last_trade_date);
  take(j, "multiplier", i.multiplier);
  take(j, "exchange", i.exchange);
  take(j, "primary_exchange", i.primary_exchange);
  take(j, "currency", i.currency);
  take(j, "local_symbol", i.local_symbol);
  take(j, "trading_class", i.trading_class);
  take(j, "right", i.right);
  take(j, "strike", i.strike);
  take(j, "underlying_con_id", i.underlying_con_id);
  take(j, "halted", i.halted);
  if (i.halted < 0 || i.halted > 2)
    throw std::invalid_argument("\"halted\" is 0 (trading), 1 (halted) or 2 (volatility halt)");
  take(j, "market_name", i.market_name);
  take(j, "min_tick", i.min_tick);
  take(j, "order_types", i.order_types);
  take(j, "valid_exchanges", i.valid_exchanges);
  take(j, "price_magnifier", i.price_magnifier);
  take(j, "long_name", i.long_name);
  take(j, "contract_month", i.contract_month);
  take(j, "industry", i.industry);
  take(j, "category", i.category);
  take(j, "subcategory", i.subcategory);
  take(j, "time_zone_id", i.time_zone_id);
  take(j, "trading_hours", i.trading_hours);
  take(j, "liquid_hours", i.liquid_hours);
  take(j, "market_rule_ids", i.market_rule_ids);
  take(j, "history_start", i.history_start);
  take(j, "stock_type", i.stock_type);
  take(j, "min_size", i.min_size);
  take(j, "size_increment", i.size_increment);
  take(j, "suggested_size_increment", i.suggested_size_increment);
  take(j, "base_price", i.base_price);
  take(j, "volatility", i.volatility);
  take(j, "spread_ticks", i.spread_ticks);
  take(j, "market_data", i.market_data);
  if (i.market_data != "live" && i.market_data != "delayed" && i.market_data != "none")
    throw std::invalid_argument("\"market_data\" is live, delayed or none, not \"" + i.market_data +
                                "\"");
}

// The length test must come first, since std::equal with three iterators would otherwise read past
// a shorter b. The casts matter too: std::toupper is undefined for a negative char.
bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

// An instrument is found under its main exchange or any item of its comma-separated list, so AAPL
// matches both "SMART" and "island". Items are compared as written, without trimming spaces.
bool lists_exchange(const Instrument& i, const std::string& exchange) {
  if (iequal(i.exchange, exchange)) return true;
  std::stringstream list(i.valid_exchanges);
  for (std::string item; std::getline(list, item, ',');)
    if (iequal(item, exchange)) return true;
  return false;
}

}  // namespace

void extend_universe(std::vector<Instrument>& universe, const nlohmann::json& entries) {
  if (!entries.is_array()) throw std::invalid_argument("instruments must be a JSON array");
  for (const auto& entry : entries) {
    if (!entry.is_object()) throw std::invalid_argument("an instrument must be a JSON object");
    // Read ahead of the other fields because it decides which instrument the entry addresses. A
    // missing key leaves 0, which the next check rejects.
    std::int64_t con_id = 0;
    take(entry, "con_id", con_id);
    if (con_id <= 0) throw std::invalid_argument("an instrument needs a positive con_id");
    auto it = std::find_if(universe.begin(), universe.end(),
                           [&](const Instrument& i) { return i.con_id == con_id; });
    Instrument added;
    try {
      // A known con_id is amended in place; otherwise the fields land in a fresh instrument that
      // joins the list only after the checks below.
      apply(it != universe.end() ? *it : added, entry);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument("instrument " + std::to_string(con_id) + ": " + e.what());
    }
    // An amended instrument is already in the list and must not be appended a second time.
    if (it != universe.end()) continue;
    if (added.symbol.empty() || added.sec_type.empty() || added.exchange.empty() ||
        added.currency.empty())
      throw std::invalid_argument("instrument " + std::to_string(con_id) +
                                  " needs symbol, sec_type, exchange and currency");
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(added.min_tick > 0)) throw std::invalid_argument("min_tick must be greater than 0");
    if (added.local_symbol.empty()) added.local_symbol = added.symbol;
    // Appending inside the loop makes the new instrument visible to later entries: a second one
    // with the same con_id amends it.
    universe.push_back(added);
  }
}

nlohmann::json to_json(const Instrument& i) {
  nlohmann::json j = {{"con_id", i.con_id},
                      {"symbol", i.symbol},
                      {"sec_type", i.sec_type},
                      {"last_trade_date", i.last_trade_date},
                      {"multiplier", i.multiplier},
                      {"exchange", i.exchange},
                      {"currency", i.currency},
                      {"local_symbol", i.local_symbol},
                      {"min_tick", i.min_tick},
                      {"long_name", i.long_name},
                      {"time_zone_id", i.time_zone_id}};
  // The option terms appear only for options, so a reader of this JSON must treat these three keys
  // as optional.
  if (i.sec_type == "OPT") {
    j["right"] = i.right;
    j["strike"] = i.strike;
    j["underlying_con_id"] = i.underlying_con_id;
  }
  return j;
}

// Collects the instruments that pass every filter the query fills in; an empty text or a zero
// number means no filter. The result may be empty or hold several, in universe order. The pointers
// aim into the caller's vector and dangle once it reallocates or is destroyed.
std::vector<const Instrument*> match_instruments(const std::vector<Instrument>& universe,
                                                 const ContractQuery& q) {
  std::vector<const Instrument*> found;
  for (const auto& i : universe) {
    // A positive con_id decides alone: the query's other fields are not consulted, even if they
    // contradict the instrument.
    if (q.con_id > 0) {
      if (i.con_id == q.con_id) found.push_back(&i);
      continue;
    }
    if (!q.symbol.empty() && !iequal(q.symbol, i.symbol)) continue;
    if (q.strike > 0 && q.strike != i.strike) continue;
    // Only the first letter counts, so "CALL", "call" and "C" all match "C". An instrument with an
    // empty right fails once the query names one.
    if (!q.right.empty() && !iequal(q.right.substr(0, 1), i.right)) continue;
    if (!q.sec_type.empty() && !iequal(q.sec_type, i.sec_type)) continue;
    if (!q.exchange.empty() && !lists_exchange(i, q.exchange)) continue;
    if (!q.currency.empty() && !iequal(q.currency, i.currency)) continue;
    if (!q.local_symbol.empty() && !iequal(q.local_symbol, i.local_symbol)) continue;
    // The rfind from position 0 is a prefix test: "202703" finds the future expiring 20270319, and
    // "2027" finds both. A date that is no prefix can still match by equalling the contract month.
    if (!q.last_trade_date.empty() && i.last_trade_date.rfind(q.last_trade_date, 0) != 0 &&
        i.contract_month != q.last_trade_date)
      continue;
    if (q.symbol.empty() && q.local_symbol.empty()) continue;  // TWS needs one of them
    found.push_back(&i);
  }
  return found;
}

// Writes the daily pattern once per calendar day, joined by semicolons. "0930-1200,1300-1600" on
// 20270115 becomes 20270115:0930-20270115:1200;20270115:1300-20270115:1600, and a closed day
// becomes 20270116:CLOSED. With zero days the result is empty.
std::string expand_hours(const std::string& sessions, const std::string& yyyymmdd, int days,
                         const std::function<bool(std::int64_t)>& closed) {
  if (yyyymmdd.size() != 8) throw std::invalid_argument("expand_hours needs a YYYYMMDD date");
  // Counting in day numbers lets first + n cross month and year ends without calendar arithmetic
  // here.
  const std::int64_t first = days_of_yyyymmdd(yyyymmdd);
  std::string out;
  for (int n = 0; n < days; ++n) {
    const std::string day = yyyymmdd_of(first + n);
    // The callback receives days since 1970-01-01; a null one means no day is closed.
    if (closed && closed(first + n)) {
      out += (out.empty() ? "" : ";") + day + ":CLOSED";
      continue;
    }
    std::stringstream list(sessions == "24h" ? std::string("0000-2359") : sessions);
    for (std::string s; std::getline(list, s, ',');) {
      const auto dash = s.find('-');
      // An item without a dash throws instead of being skipped, but only when an open day is
      // expanded.
      if (dash == std::string::npos) throw std::invalid_argument("bad trading session: " + s);
      if (!out.empty()) out += ';';
      out += day + ':' + s.substr(0, dash) + '-' + day + ':' + s.substr(dash + 1);
    }
  }
  return out;
}

}  // namespace twssim
