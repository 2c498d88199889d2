/*
 * Turns scenario JSON into a checked Scenario and stops at the first mistake with an exception
 * that says what is wrong. Scenario::from_file reads the file and hands it to Scenario::from_json,
 * which goes through the keys one by one, passes rules to Rule::from_json and their scripted
 * messages to validate_action. The order of the keys in from_json matters where a later check uses
 * an earlier value, such as the trading hours check that needs the instruments and the time zone.
 * Afterwards Rule::matches compares decoded requests with a rule. The help text takes its request
 * names from the same registry that rules are checked against.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sim/calendar.h"
#include "sim/request_registry.h"
#include "sim/trading_hours.h"

namespace twssim {

// The comparison is exact, including case, against the names in the request registry, so a new
// registry row is accepted in rules without a change here.
bool is_request_name(const std::string& name) {
  const auto& names = request_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

namespace {

// The keys each scripted message may carry; "reqId" / "orderId" default to the request's.
struct ActionSpec {
  const char* name;
  // The keys a message may carry, not those it must: the few required ones are checked at the end
  // of validate_action.
  std::vector<const char*> keys;
};

// One table serves both validate_action and scripted_message_names. It is built on the first call
// and lives until the program ends, so references and iterators into it stay valid.
const std::vector<ActionSpec>& action_specs() {
  static const std::vector<ActionSpec> specs = {
      {"realtime_bar", {"reqId", "time", "open", "high", "low", "close", "volume", "wap", "count"}},
      {"tick_price", {"reqId", "field", "price", "size", "attrib"}},
      {"tick_size", {"reqId", "field", "size"}},
      {"tick_string", {"reqId", "field", "value"}},
      {"historical_bars", {"reqId", "start", "end", "bars"}},
      {"order_status",
       {"orderId", "status", "filled", "remaining", "avgFillPrice", "permId", "parentId",
        "lastFillPrice", "clientId", "whyHeld", "mktCapPrice"}},
      {"open_order", {"orderId", "permId", "status"}},
      {"execution",
       {"reqId", "orderId", "conId", "execId", "time", "side", "shares", "price", "permId",
        "clientId", "cumQty", "avgPrice", "exchange"}},
      {"commission", {"execId", "commission", "currency", "realizedPNL"}},
      {"error", {"id", "code", "message", "advancedOrderRejectJson"}},
      {"next_valid_id", {"orderId"}},
      {"contract_details", {"reqId", "conId", "override"}},
      {"contract_details_end", {"reqId"}},
      {"market_data_type", {"reqId", "type"}},
      {"account_value", {"key", "value", "currency", "account"}},
      {"account_download_end", {"account"}},
      {"managed_accounts", {"accounts"}},
      {"blast", {"reqIds", "count"}},
      {"drop", {}},
  };
  return specs;
}

// A value of the wrong type names its key; the file is named by from_file.
template <class T>
T value_of(const nlohmann::json& v, const std::string& key) {
  // Only the JSON library's own exceptions are translated, for example when "seed" holds a string;
  // the new error carries the key, which the library's message would not name.
  try {
    return v.get<T>();
  } catch (const nlohmann::json::exception& e) {
    throw json_value_error(key, e);
  }
}

// An absent key leaves `out` as it was, so the defaults of the structs stand. A key that is
// present must convert, and `where` is a prefix such as "clock." that makes a nested key readable
// in the error.
template <class T>
void take(const nlohmann::json& j, const char* key, T& out, const std::string& where = "") {
  if (auto it = j.find(key); it != j.end()) out = value_of<T>(*it, where + key);
}

// Refuses unknown keys so that a misspelled one fails at load and is not silently ignored.
// `allowed` can be an array, a vector or an initializer list, since it is only walked with
// std::begin and std::end.
template <class Keys>
void check_keys(const nlohmann::json& j, const Keys& allowed, const std::string& where) {
  if (!j.is_object()) throw std::invalid_argument(where + " must be a JSON object");
  for (const auto& item : j.items()) {
    const std::string& key = item.key();
    if (std::none_of(std::begin(allowed), std::end(allowed),
                     [&](const char* k) { return key == k; }))
      throw std::invalid_argument("unknown key \"" + key + "\" in " + where);
  }
}

// True when every member of `want` is present in `have` with an equal value.
bool subset(const nlohmann::json& want, const nlohmann::json& have) {
  // Objects are compared member by member and recursively, and extra members of `have` are
  // ignored: {"contract": {"symbol": "ES"}} matches a request whose contract also holds a currency
  // and an exchange. An empty object therefore matches any object.
  if (want.is_object()) {
    if (!have.is_object()) return false;
    for (const auto& [key, value] : want.items()) {
      auto it = have.find(key);
      if (it == have.end() || !subset(value, *it)) return false;
    }
    return true;
  }
  // Numbers are compared as doubles, so 5 in a rule equals 5.0 in a request whichever way each was
  // stored.
  if (want.is_number() && have.is_number()) return want.get<double>() == have.get<double>();
  // Everything else needs full equality. Arrays are not treated as subsets: [1] does not match [1,
  // 2].
  return want == have;
}

}  // namespace

std::vector<std::string> scripted_message_names() {
  std::vector<std::string> names;
  for (const auto& spec : action_specs()) names.push_back(spec.name);
  return names;
}

// Checks the shape of one scripted message, such as {"error": {"code": 1100}}: a single known name
// holding an object with known keys. The types of the values are not checked here.
void validate_action(const nlohmann::json& action) {
  if (!action.is_object() || action.size() != 1)
    throw std::invalid_argument("a scripted message is an object with one key: " + action.dump());
  const std::string name = action.begin().key();
  const nlohmann::json& body = action.begin().value();
  const auto& specs = action_specs();
  auto spec =
      std::find_if(specs.begin(), specs.end(), [&](const ActionSpec& s) { return name == s.name; });
  if (spec == specs.end()) throw std::invalid_argument("unknown scripted message \"" + name + "\"");
  // This holds for messages without keys too: "drop" must be written with an empty object, and a
  // key inside it is refused below.
  if (!body.is_object()) throw std::invalid_argument("\"" + name + "\" must hold an object");
  for (const auto& item : body.items()) {
    const std::string& key = item.key();
    if (std::none_of(spec->keys.begin(), spec->keys.end(), [&](const char* k) { return key == k; }))
      throw std::invalid_argument("unknown key \"" + key + "\" in \"" + name + "\"");
  }
  // These keys have no value to fall back on, unlike "reqId" and "orderId", which default to those
  // of the triggering request.
  if ((name == "tick_price" || name == "tick_size") && !body.contains("field"))
    throw std::invalid_argument("\"" + name + "\" needs a field");
  if (name == "error" && !body.contains("code"))
    throw std::invalid_argument("\"error\" needs a code");
  if (name == "blast" && !body.contains("count"))
    throw std::invalid_argument("\"blast\" needs a count");
}

// Builds one rule and validates its scripted messages while loading, so a bad message is reported
// before a request could trigger it.
Rule Rule::from_json(const nlohmann::json& j) {
  check_keys(j, kRuleKeys, "a rule");
  Rule r;
  take(j, "on", r.on);
  if (!is_request_name(r.on))
    throw std::invalid_argument("a rule's \"on\" names no request: " + r.on);
  // The pattern is copied without a check of its keys, so a field name that no request records
  // loads without an error and then never matches.
  if (auto it = j.find("match"); it != j.end()) r.match = *it;
  take(j, "answer", r.answer);
  take(j, "times", r.times);
  take(j, "drop", r.drop);
  for (const char* key : {"before", "send"}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_array())
      throw std::invalid_argument(std::string("\"") + key + "\" must be an array");
    // The key is made a std::string because comparing two const char* would compare addresses. The
    // messages keep the order of the array.
    auto& out = std::string(key) == "before" ? r.before : r.send;
    for (const auto& action : *it) {
      validate_action(action);
      out.push_back(action);
    }
  }
  return r;
}

// Tests the name first, then the remaining count, then the pattern. The method is const and does
// not raise `fired`; with times 1 it can match while fired is 0 and no longer once fired is 1.
bool Rule::matches(const std::string& request, const nlohmann::json& decoded) const {
  if (request != on) return false;
  // A negative `times` sets no limit, while 0 means that the rule never matches.
  if (times >= 0 && fired >= times) return false;
  // A null pattern, which is also what "match": null gives, accepts any request of that name.
  return match.is_null() || subset(match, decoded);
}

// The set that "limits": true selects. The help text quotes the same numbers, so a change here
// needs one there too.
Limits Limits::ib() {
  Limits l;
  l.market_data_lines = 100;
  l.realtime_bar_streams = 50;
  l.historical_pacing = true;
  l.messages_per_second = 50;
  return l;
}

// Reads a list such as "history=300,first_tick=40" on top of the given latencies: a name that is
// not listed keeps its value from `l`, and one listed twice takes the last. Latency_ms in a
// scenario goes through here as well, so both forms share one set of checks.
Latency parse_latency(const std::string& text, Latency l) {
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) {
    const auto eq = item.find('=');
    // Without an equals sign eq is npos and the key is the entire item, which may still be a valid
    // name such as "history". That is why npos is tested separately below: eq + 1 would wrap to 0
    // and take the item itself as the number.
    const std::string key = item.substr(0, eq);
    std::chrono::milliseconds* slot = key == "contract_details" ? &l.contract_details
                                      : key == "history"        ? &l.history
                                      : key == "first_tick"     ? &l.first_tick
                                      : key == "realtime_bar"   ? &l.realtime_bar
                                                                : nullptr;
    if (!slot || eq == std::string::npos)
      throw std::invalid_argument("latency \"" + item +
                                  "\": want contract_details, history, first_tick or "
                                  "realtime_bar=MS");
    const std::string ms = item.substr(eq + 1);
    // Accepting digits alone rules out signs, spaces and fractions, and the limit of eight
    // characters means that std::stoll cannot overflow.
    if (ms.empty() || ms.size() > 8 || ms.find_first_not_of("0123456789") != std::string::npos)
      throw std::invalid_argument("latency \"" + item + "\": milliseconds from 0 to 99999999");
    *slot = std::chrono::milliseconds(std::stoll(ms));
  }
  return l;
}

// Starts from the defaults of Scenario and overwrites what the JSON gives. Most mistakes throw
// std::invalid_argument; nothing is returned unless the whole document passes.
Scenario Scenario::from_json(const nlohmann::json& j) {
  // Tested before the general key check so that the user gets this explanation in place of a plain
  // unknown-key message.
  if (j.is_object() && j.contains("record"))
    throw std::invalid_argument(
        "the scenario key \"record\" is refused: only the --record flag names a recording");
  check_keys(j, kScenarioKeys, "the scenario");
  Scenario s;
  take(j, "account", s.account.id);
  take(j, "base_currency", s.account.base_currency);
  // The map is replaced, not merged: {"HKD": 5} leaves HKD as the one currency with opening cash.
  // The same holds for fx_to_base below.
  if (auto it = j.find("cash"); it != j.end())
    s.account.cash = value_of<std::map<std::string, double>>(*it, "cash");
  if (auto it = j.find("fx_to_base"); it != j.end())
    s.account.fx_to_base = value_of<std::map<std::string, double>>(*it, "fx_to_base");
  take(j, "seed", s.seed);
  if (auto it = j.find("tick_interval_ms"); it != j.end()) {
    s.tick_interval = std::chrono::milliseconds(value_of<std::int64_t>(*it, "tick_interval_ms"));
    // Zero is allowed here and means streaming as fast as the client reads, whereas the account
    // refresh below must be above zero.
    if (s.tick_interval.count() < 0) throw std::invalid_argument("tick_interval_ms must be >= 0");
  }
  if (auto it = j.find("account_refresh_ms"); it != j.end()) {
    s.account_refresh =
        std::chrono::milliseconds(value_of<std::int64_t>(*it, "account_refresh_ms"));
    if (s.account_refresh.count() <= 0)
      throw std::invalid_argument("account_refresh_ms must be > 0");
  }
  if (auto it = j.find("clock"); it != j.end()) {
    check_keys(*it, std::initializer_list<const char*>{"start", "speed"}, "\"clock\"");
    std::int64_t start = 0;
    take(*it, "start", start, "clock.");
    // The start is stored only when the key is present, so a start of 0 is kept apart from no
    // start at all, which means the wall clock.
    if (it->contains("start")) s.replay_start = start;
    take(*it, "speed", s.replay_speed, "clock.");
    if (!(s.replay_speed > 0)) throw std::invalid_argument("clock speed must be greater than 0");
    // A speed other than 1 makes sense only for a replay clock, so it is refused when there is no
    // start; a speed of exactly 1 passes.
    if (!s.replay_start && s.replay_speed != 1.0)
      throw std::invalid_argument("a clock speed needs a start");
  }
  take(j, "time_zone", s.time_zone);
  take(j, "next_valid_id", s.next_valid_id);
  if (auto it = j.find("fixed_next_valid_id"); it != j.end())
    s.fixed_next_valid_id = value_of<int>(*it, "fixed_next_valid_id");
  take(j, "partial_fills", s.orders.partial_fills);
  if (s.orders.partial_fills < 1) throw std::invalid_argument("partial_fills must be >= 1");
  if (auto it = j.find("commission"); it != j.end()) {
    check_keys(*it, std::initializer_list<const char*>{"rate", "minimum"}, "\"commission\"");
    take(*it, "rate", s.orders.commission_rate, "commission.");
    take(*it, "minimum", s.orders.commission_minimum, "commission.");
  }
  if (auto it = j.find("instruments"); it != j.end()) {
    if (!it->is_array()) throw std::invalid_argument("\"instruments\" must be an array");
    // The probe is thrown away: its one use is to let extend_universe reject bad entries. The
    // scenario keeps the raw JSON, not the merged instruments.
    std::vector<Instrument> probe = builtin_universe();
    extend_universe(probe, *it);  // fail at load time, not when the server starts
    s.instruments = *it;
  }
  take(j, "exchange_rules", s.exchange_rules);
  // Hours are parsed only when they will be enforced. This block has to come after "instruments"
  // and "time_zone" have been read, because it builds the full universe from the first and passes
  // the second to TradingHours.
  if (s.exchange_rules) {
    std::vector<Instrument> probe = builtin_universe();
    extend_universe(probe, s.instruments);
    for (const auto& i : probe) TradingHours(i, s.time_zone);  // bad hours fail here too
  }
  if (auto it = j.find("holidays"); it != j.end()) {
    s.holidays = value_of<std::map<std::string, std::vector<std::string>>>(*it, "holidays");
    // The calendar is built just to have its days checked and is then discarded. Its error is
    // thrown again with the key in front, since the constructor is not told where the days came
    // from.
    try {
      Calendar check(s.holidays);
    } catch (const std::invalid_argument& e) {
      throw std::invalid_argument(std::string("\"holidays\": ") + e.what());
    }
  }
  if (auto it = j.find("limits"); it != j.end()) {
    // True selects the full set from Limits::ib, and false leaves the defaults just as an absent
    // key does.
    if (it->is_boolean()) {
      if (it->get<bool>()) s.limits = Limits::ib();
    } else {
      check_keys(*it,
                 std::initializer_list<const char*>{"market_data_lines", "realtime_bar_streams",
                                                    "historical_pacing", "messages_per_second"},
                 "\"limits\"");
      // An object starts from the defaults and not from Limits::ib, so {"market_data_lines": 10}
      // sets that limit alone and leaves the others as they were.
      take(*it, "market_data_lines", s.limits.market_data_lines, "limits.");
      take(*it, "realtime_bar_streams", s.limits.realtime_bar_streams, "limits.");
      take(*it, "historical_pacing", s.limits.historical_pacing, "limits.");
      take(*it, "messages_per_second", s.limits.messages_per_second, "limits.");
      if (s.limits.market_data_lines < 0 || s.limits.realtime_bar_streams < 0 ||
          s.limits.messages_per_second < 0)
        throw std::invalid_argument("\"limits\" counts must be >= 0 (0: no limit)");
    }
  }
  if (auto it = j.find("latency_ms"); it != j.end()) {
    // The object is rewritten in the text form of parse_latency: {"first_tick": 40, "history":
    // 300} becomes "history=300,first_tick=40". A negative number turns into a minus sign in the
    // text, which parse_latency refuses. An empty object gives empty text and leaves the default
    // latencies.
    const char* keys[] = {"contract_details", "history", "first_tick", "realtime_bar"};
    check_keys(*it, keys, "\"latency_ms\"");
    std::string text;
    for (const char* key : keys) {
      // The contains test must come first: operator[] on a const JSON object may not be used with
      // a key that is absent.
      if (!it->contains(key)) continue;
      const auto ms = value_of<std::int64_t>((*it)[key], std::string("latency_ms.") + key);
      text += (text.empty() ? "" : ",") + std::string(key) + "=" + std::to_string(ms);
    }
    s.latency = parse_latency(text);
  }
  if (auto it = j.find("rules"); it != j.end()) {
    if (!it->is_array()) throw std::invalid_argument("\"rules\" must be an array");
    for (const auto& r : *it) s.rules.push_back(Rule::from_json(r));
  }
  // Seconds as JSON numbers, kept to the millisecond.
  const auto seconds = [](const nlohmann::json& v, const std::string& where) {
    const double x = value_of<double>(v, where);
    // The upper bound of 1e9 seconds keeps the product at 1e12 milliseconds, well within 64 bits,
    // so the cast below is defined.
    if (!(x >= 0) || x > 1e9) throw std::invalid_argument(where + " must be seconds from 0");
    // Adding 0.5 before the cast rounds to the nearest millisecond: 2.0006 becomes 2001.1 and then
    // 2001, where the cast alone would give 2000.
    return std::chrono::milliseconds(static_cast<std::int64_t>(x * 1000 + 0.5));
  };
  if (auto it = j.find("resets"); it != j.end()) {
    if (!it->is_array()) throw std::invalid_argument("\"resets\" must be an array");
    for (const auto& r : *it) {
      const char* keys[] = {"after_s", "down_s", "in_use_s"};
      check_keys(r, keys, "a reset");
      Reset reset;
      // after_s has no default, and the lookup on the next line needs the key to exist. The other
      // two keep the defaults of Reset when absent.
      if (!r.contains("after_s")) throw std::invalid_argument("a reset needs \"after_s\"");
      reset.after = seconds(r["after_s"], "resets.after_s");
      if (r.contains("down_s")) reset.down = seconds(r["down_s"], "resets.down_s");
      if (r.contains("in_use_s")) reset.in_use = seconds(r["in_use_s"], "resets.in_use_s");
      // Resets are kept in the order of the file; they are not sorted by time here, and neither
      // are the blips below.
      s.resets.push_back(reset);
    }
  }
  if (auto it = j.find("blips"); it != j.end()) {
    if (!it->is_array()) throw std::invalid_argument("\"blips\" must be an array");
    for (const auto& b : *it) {
      const char* keys[] = {"after_s", "kind", "pause_s", "bars_resume"};
      check_keys(b, keys, "a blip");
      Blip blip;
      if (!b.contains("after_s")) throw std::invalid_argument("a blip needs \"after_s\"");
      blip.after = seconds(b["after_s"], "blips.after_s");
      if (b.contains("kind")) blip.kind = value_of<std::string>(b["kind"], "blips.kind");
      // The kind is a string, so the number 1101 without quotes already fails in value_of. The
      // test runs after the optional read and so covers the default kind as well.
      if (blip.kind != "1101" && blip.kind != "1102" && blip.kind != "farm")
        throw std::invalid_argument("blips.kind must be \"1101\", \"1102\" or \"farm\"");
      if (b.contains("pause_s")) blip.pause = seconds(b["pause_s"], "blips.pause_s");
      if (b.contains("bars_resume"))
        blip.bars_resume = value_of<bool>(b["bars_resume"], "blips.bars_resume");
      s.blips.push_back(blip);
    }
  }
  if (auto it = j.find("execution_times"); it != j.end()) {
    // Read as a word and stored as a flag: "utc" gives true and "zone" gives false.
    const auto form = value_of<std::string>(*it, "execution_times");
    if (form != "utc" && form != "zone")
      throw std::invalid_argument("\"execution_times\" must be \"zone\" or \"utc\"");
    s.utc_execution_times = form == "utc";
  }
  if (auto it = j.find("greeting_zone_name"); it != j.end())
    s.greeting_zone_name = value_of<std::string>(*it, "greeting_zone_name");
  if (auto it = j.find("realism"); it != j.end()) {
    check_keys(*it, std::initializer_list<const char*>{"seed"}, "\"realism\"");
    // The presence of "realism" is what switches the variation on, so an empty object is refused
    // and a seed has to be chosen; 0 is accepted as one.
    if (!it->contains("seed")) throw std::invalid_argument("\"realism\" needs \"seed\"");
    s.realism = value_of<std::uint64_t>((*it)["seed"], "realism.seed");
  }
  return s;
}

// Both failures, a file that cannot be opened and text that does not parse, surface as
// std::runtime_error with `what` and the path in the message. An empty file counts as a parse
// failure.
nlohmann::json read_json_file(const std::string& path, const std::string& what) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + what + " " + path);
  nlohmann::json j;
  try {
    in >> j;
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(what + " " + path + " is not valid JSON: " + e.what());
  }
  return j;
}

Scenario Scenario::from_file(const std::string& path) {
  // This call stays outside the try block because its errors already name the file; inside, the
  // path would appear twice.
  const nlohmann::json j = read_json_file(path, "scenario file");
  try {
    return from_json(j);
  } catch (const std::exception& e) {
    // Whatever from_json throws is turned into std::runtime_error here, so a caller of from_file
    // sees one exception type for load errors, with the file named in front.
    throw std::runtime_error("scenario file " + path + ": " + e.what());
  }
}

// The text is put together once, on the first call, and kept in a static string, so the returned
// pointer stays valid for later callers and must not be freed.
const char* scenario_help() {
  // The request names, wrapped to the help's column, where the text marks them.
  static const std::string text = [] {
    // The literal is in three pieces because a raw string does not process escapes: the "\x01"
    // between the two raw parts is an ordinary literal and marks the place for the request names.
    // Exactly one such byte may occur, since only the first is replaced.
    const std::string help = R"(Scenario file (JSON object; every key optional):
  "account": "DU1234567"        account id sent in managedAccounts and account updates
  "base_currency": "USD"        currency of the BASE account values
  "cash": {"USD": 1000000}      opening cash per currency
  "fx_to_base": {"HKD": 0.1282} value of one unit of a currency in the base currency
  "seed": 1                     seed of the reproducible price process
  "tick_interval_ms": 250       time between quote updates of a market-data stream;
                                0 streams as fast as the client reads
  "account_refresh_ms": 180000  time between refreshes of the account updates, summaries
                                and updates multi (besides those fills cause), as TWS's
                                three minutes
  "clock": {"start": 1798000000, "speed": 60}
                                replay clock: starts at the epoch second and runs N times
                                faster than the wall clock (default: the wall clock)
  "time_zone": "Asia/Hong_Kong" zone of bar, execution and account times
  "next_valid_id": 1            first order id of each client id (each keeps its own)
  "fixed_next_valid_id": 7      answer every reqIds with this id
  "partial_fills": 1            fills a market order is split into
  "commission": {"rate": 0.0002, "minimum": 1.0}
  "instruments": [ {...} ]      instruments to add, or to change by con_id; keys: con_id,
                                symbol, sec_type, last_trade_date, multiplier, exchange,
                                primary_exchange, currency, local_symbol, trading_class,
                                market_name, min_tick, order_types, valid_exchanges,
                                long_name, contract_month, time_zone_id, trading_hours
                                ("0930-1200,1300-1600" or "24h"), liquid_hours,
                                market_rule_ids, stock_type, min_size, size_increment,
                                base_price, volatility, spread_ticks, market_data,
                                halted; an option also right (C, P), strike and
                                underlying_con_id (its price then follows the underlying's)
  "record"                      refused: only the --record flag names a recording
  "exchange_rules": true        enforce each instrument's trading sessions and board lot
                                (default false: everything trades all the time, any size):
                                no ticks, bars or fills outside the sessions of its
                                trading_hours in its time_zone_id on the days its exchange
                                opens (weekends and holidays closed; crypto every day);
                                orders wait for the open; a quantity below min_size or off
                                size_increment is rejected (error 201)
  "holidays": {"SEHK": ["20270208"]}
                                days closed besides the built-in holidays, per exchange (the
                                listing exchange of a SMART stock); tradingHours and
                                liquidHours show every closed day as YYYYMMDD:CLOSED
  "limits": true                IB's per-connection limits (default: none): 100 market-data
                                lines (error 101), 50 realtime-bar streams (error 420),
                                historical pacing (error 162 for an identical request
                                within 15 s, or more than 60 of bars up to 30 s in 10
                                minutes), 50 messages a
                                second (error 100 and disconnection); or an object choosing
                                some: {"market_data_lines": 100, "realtime_bar_streams": 50,
                                "historical_pacing": true, "messages_per_second": 50}
  "latency_ms": {"contract_details": 80, "history": 300, "first_tick": 40,
                 "realtime_bar": 20}
                                answer contract details, historical data and a stream's
                                first quote after these delays, and send each realtime bar
                                this long after its 5-second boundary (default 0: at once)
  Instrument key "market_data": "live" (default), "delayed" or "none": the account's
                                market-data permission. Without live data reqMktData gets
                                error 10089 unless delayed data was asked for
                                (reqMarketDataType 3 or 4: warning 10167, then delayed
                                ticks); "none" gets error 354
  Instrument key "halted": 1 (a halt) or 2 (a volatility halt): reqMktData answers tick 49
                                with it and no quotes; no bars, depth updates or fills
  "resets": [{"after_s": 60, "down_s": 5, "in_use_s": 2}]
                                TWS's nightly restart, seconds from the start (wall clock):
                                every client dropped, connections refused for down_s, then
                                error 326 (client id in use) for in_use_s, then normal;
                                orders keep working and filling meanwhile, and their
                                executions answer reqExecutions afterwards. SIGUSR1 does one
                                reset now (down 5 s, in use 2 s)
  "blips": [{"after_s": 30, "kind": "1101", "pause_s": 2, "bars_resume": false}]
                                connectivity notices, ticks and bars paused between: kind
                                "1101" sends 1100, then 1101 and drops every market-data
                                and bar subscription (data lost); "1102" sends 1100, then
                                1102 and resumes; "farm" sends 2103, then 2104, and the
                                realtime bars stay dead unless bars_resume is true
  "execution_times": "utc"      execution times as TWS's UTC form "20261222-01:30:00"
                                (default "zone": "20261222 09:30:00 Asia/Hong_Kong")
  "greeting_zone_name": "Central European Standard Time"
                                the greeting's time names this zone (as TWS on Windows
                                writes it), the time still that of "time_zone"
  "realism": {"seed": 7}        order reports vary as a live TWS varies them, seeded so a
                                run replays: no Submitted, a status twice, the status
                                before the execution, openOrder Filled with the commission,
                                the commission report behind later frames, a corrected
                                execution (.02), PendingCancel or not, a fill beating a
                                cancel (10148), warning 10349 before PreSubmitted
  "rules": [ {...} ]            change how chosen requests are answered:
     "on": "reqContractDetails" a request name:)"
                             "\x01"
                             R"(
     "match": {"contract": {"symbol": "ES"}}   fields the decoded request must hold
     "answer": false            withhold the simulator's own answer
     "before": [msg...]         scripted messages sent before the answer
     "send": [msg...]           scripted messages sent after the answer (or instead)
     "times": 1                 fire for the first N matching requests only
     "drop": true               close the connection afterwards
   Scripted messages (reqId/orderId default to the triggering request's):
     {"realtime_bar": {"time": 1798000005, "open": 1, "high": 1, "low": 1, "close": 1,
                       "volume": 100, "wap": 1, "count": 3}}
     {"tick_price": {"field": 1, "price": 6.5, "size": 200}}   {"tick_size": {"field": 0, "size": 5}}
     {"tick_string": {"field": 45, "value": "1798000000"}}
     {"historical_bars": {"bars": [{"date": "20261222 09:30:00 Asia/Hong_Kong", "open": 1, ...}]}}
     {"order_status": {"status": "Filled", "filled": 100, "remaining": 0, "avgFillPrice": 6.5,
                       "permId": 42}}
     {"open_order": {"permId": 42, "status": "Submitted"}}
     {"execution": {"execId": "e1", "shares": 100, "price": 6.5, "cumQty": 100,
                    "avgPrice": 6.5, "permId": 42}}
     {"commission": {"execId": "e1", "commission": 1.5, "currency": "HKD"}}
     {"error": {"id": -1, "code": 1100, "message": "Connectivity lost"}}
     {"next_valid_id": {"orderId": 7}}
     {"contract_details": {"override": {"exchange": "SMART"}}}   matched instrument, changed
        override keys: symbol secType exchange currency lastTradeDateOrContractMonth
        localSymbol primaryExchange multiplier conId minTick longName timeZoneId
        tradingHours liquidHours; "conId" outside "override" picks the instrument
     {"contract_details_end": {}}   {"market_data_type": {"type": 3}}
     {"account_value": {"key": "CashBalance", "value": "5", "currency": "USD"}}
     {"account_download_end": {}}   {"managed_accounts": {"accounts": "DU1"}}
     {"blast": {"reqIds": [1001], "count": 10000000}}   pre-encoded tick frames, flat out
     {"drop": {}}
)";
    std::string names, line;
    for (const auto name : request_names()) {
      // The extra 1 counts the space before the name: a line of 55 characters and a name of 5 come
      // to 61, so the line is written out and the name starts the next one.
      if (line.size() + name.size() + 1 > 60) {
        names += "\n" + std::string(32, ' ') + line;
        line.clear();
      }
      line += (line.empty() ? "" : " ") + std::string(name);
    }
    // The loop writes a line only when the next name does not fit, so the last line is still
    // pending here and would be lost without this step.
    names += "\n" + std::string(32, ' ') + line;
    const auto mark = help.find('\x01');
    // The text before the mark, the wrapped names and the text after it are joined; the + 1 drops
    // the mark itself. The names begin with a newline, so they start below the "on" entry.
    return help.substr(0, mark) + names + help.substr(mark + 1);
  }();
  return text.c_str();
}

}  // namespace twssim
