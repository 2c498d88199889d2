// What a simulator run looks like: the account, the market's seed and pace, the clock, extra
// instruments, and rules that change how chosen client requests are answered (withhold the
// answer, send scripted messages before or after it, drop the connection). Loaded from a JSON
// scenario file or built in code; the same rules can be added while the server runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/account.h"
#include "sim/instrument.h"
#include "sim/order_engine.h"

namespace twssim {

// A name the decoder gives a request (request_names()): what a rule's "on" may say.
bool is_request_name(const std::string& name);

// The keys a scenario file and a rule may hold.
inline constexpr const char* kScenarioKeys[] = {"account",
                                                "base_currency",
                                                "cash",
                                                "fx_to_base",
                                                "seed",
                                                "tick_interval_ms",
                                                "clock",
                                                "time_zone",
                                                "next_valid_id",
                                                "fixed_next_valid_id",
                                                "partial_fills",
                                                "commission",
                                                "instruments",
                                                "rules",
                                                "exchange_rules",
                                                "holidays",
                                                "limits",
                                                "latency_ms",
                                                "resets",
                                                "blips",
                                                "realism",
                                                "execution_times",
                                                "greeting_zone_name",
                                                "account_refresh_ms"};
inline constexpr const char* kRuleKeys[] = {"on",   "match", "answer", "before",
                                            "send", "times", "drop"};
std::vector<std::string> scripted_message_names();

// Scripted messages a rule sends, each a one-key object such as {"realtime_bar": {...}}.
// Checked when the rule is made, so a typo fails at load time and not mid-test.
void validate_action(const nlohmann::json& action);

struct Rule {
  std::string on;        // request name that triggers the rule
  nlohmann::json match;  // fields the decoded request must hold (a subset); null = any
  bool answer = true;    // false withholds the simulator's own answer
  std::vector<nlohmann::json> before;  // sent before the answer
  std::vector<nlohmann::json> send;    // sent after the answer (or instead of it)
  int times = -1;                      // how many matching requests fire the rule; -1 = all
  bool drop = false;                   // close the connection after sending
  int fired = 0;

  static Rule from_json(const nlohmann::json& j);
  bool matches(const std::string& request, const nlohmann::json& decoded) const;
};

// IB's per-connection limits, each off (0 / false) unless asked for.
struct Limits {
  int market_data_lines = 0;       // concurrent market-data streams; error 101 beyond
  int realtime_bar_streams = 0;    // concurrent realtime-bar streams; error 420 beyond
  bool historical_pacing = false;  // error 162 for an identical request within 15 s, or
                                   // for more than 60 requests in 10 minutes
  int messages_per_second = 0;     // a client that sends more is disconnected
  // What IB enforces: 100 lines, 50 streams, pacing, 50 messages a second.
  static Limits ib();
  bool any() const {
    return market_data_lines || realtime_bar_streams || historical_pacing || messages_per_second;
  }
};

// How long the simulator takes to answer, for start-up benchmarks; 0 answers at once.
struct Latency {
  std::chrono::milliseconds contract_details{0};  // contract details and their end
  std::chrono::milliseconds history{0};           // a historical download
  std::chrono::milliseconds first_tick{0};        // a market-data stream's first quote
  std::chrono::milliseconds realtime_bar{0};      // each realtime bar after its 5 s boundary
};
// Reads "contract_details=80,history=300" (the keys of Latency); throws naming the item.
Latency parse_latency(const std::string& text, Latency base = {});

// TWS's nightly restart: at `after` it drops every client and refuses connections for
// `down`, then accepts but answers 326 (client id in use) for `in_use`, then runs normally.
// The broker side (orders, fills, the account, the market) goes on throughout.
struct Reset {
  std::chrono::milliseconds after{0};
  std::chrono::milliseconds down{5'000};
  std::chrono::milliseconds in_use{2'000};
};

// A connectivity notice pair with ticks and bars paused between: 1100 then 1101 (data lost:
// every market-data and bar subscription of the client is gone) or 1102 (data kept), or a
// farm blip, 2103 then 2104, after which realtime bars stay dead unless `bars_resume`.
struct Blip {
  std::chrono::milliseconds after{0};
  std::string kind = "1101";  // "1101", "1102" or "farm"
  std::chrono::milliseconds pause{2'000};
  bool bars_resume = false;
};

struct Scenario {
  AccountSetup account;
  OrderSetup orders;
  std::uint64_t seed = 1;
  std::chrono::milliseconds tick_interval{250};  // between quote updates; 0 = as fast as read
  // Between the refreshes of account updates, summaries and updates multi, as TWS's three
  // minutes (fills send account updates at once besides).
  std::chrono::milliseconds account_refresh{180'000};
  std::optional<std::int64_t> replay_start;  // epoch seconds; set = replay clock
  double replay_speed = 1.0;
  std::string time_zone = "Asia/Hong_Kong";  // the zone bar and execution times are written in
  int next_valid_id = 1;                     // the first order id handed out
  std::optional<int> fixed_next_valid_id;    // answer every reqIds with this id
  nlohmann::json instruments = nlohmann::json::array();
  std::vector<Rule> rules;
  // JSON lines of decoded client messages; set by the --record flag or in code, never by a
  // scenario file (which could name any file).
  std::string record_path;
  // Trading sessions and board lots enforced; off, every instrument trades all the time in
  // any size, so scripts and tests work at any hour.
  bool exchange_rules = false;
  // Days closed besides the built-in holidays: exchange to YYYYMMDD list.
  std::map<std::string, std::vector<std::string>> holidays;
  Limits limits;
  Latency latency;
  std::vector<Reset> resets;  // times from the server's start
  std::vector<Blip> blips;    // times from the server's start
  // Set: order reports vary as a live TWS varies them, seeded by this (see realism.h).
  std::optional<std::uint64_t> realism;
  // Execution times in TWS's UTC form ("20261222-01:30:00") instead of the zone's.
  bool utc_execution_times = false;
  // Set: the greeting's time names this zone (an operating system's name, as TWS on
  // Windows writes it: "Central European Standard Time") in place of `time_zone`.
  std::string greeting_zone_name;

  static Scenario from_json(const nlohmann::json& j);
  static Scenario from_file(const std::string& path);
};

// The JSON held in the file at `path`; `what` names the file in the error when it cannot be
// opened or parsed ("scenario file").
nlohmann::json read_json_file(const std::string& path, const std::string& what);

// The help text for scenario files, shown by `twssim --help`.
const char* scenario_help();

}  // namespace twssim
