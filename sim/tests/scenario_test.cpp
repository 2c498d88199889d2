// Scenario files: what loads, what is refused with a reason, and how rules match.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>

#include <unistd.h>

#include "sim/request_registry.h"
#include "sim/scenario.h"

namespace twssim {
namespace {

using nlohmann::json;

// Builds one Scenario from a document that spans the top-level keys, then reads the parsed fields
// back. Durations are written in seconds or milliseconds as their key's suffix says, and the
// checks compare them after conversion, so a mix-up of units shows here. ASSERT guards the size of
// a list before it is indexed, because EXPECT would carry on into a missing element.
TEST(ScenarioTest, LoadsEveryKey) {
  const auto s = Scenario::from_json(json::parse(R"({
    "account": "DU42", "base_currency": "HKD", "cash": {"HKD": 5}, "fx_to_base": {"USD": 7.8},
    "seed": 9, "tick_interval_ms": 0, "account_refresh_ms": 40, "clock": {"start": 1798000000, "speed": 60},
    "time_zone": "US/Eastern", "next_valid_id": 100, "fixed_next_valid_id": 7,
    "partial_fills": 2, "commission": {"rate": 0.001, "minimum": 2},
    "instruments": [{"con_id": 1, "symbol": "700", "sec_type": "STK", "exchange": "SEHK",
                     "currency": "HKD"}],
    "exchange_rules": true, "holidays": {"SEHK": ["20270208"]},
    "limits": {"market_data_lines": 3, "historical_pacing": true},
    "latency_ms": {"contract_details": 80, "realtime_bar": 20},
    "resets": [{"after_s": 86400, "down_s": 300, "in_use_s": 2.5}, {"after_s": 1}],
    "blips": [{"after_s": 30, "kind": "farm", "pause_s": 0.2, "bars_resume": true}],
    "rules": [{"on": "reqIds", "answer": false},
              {"on": "reqMktData", "match": {"contract": {"symbol": "AAPL"}}, "times": 1,
               "send": [{"tick_price": {"field": 1, "price": 1.5, "size": 3}}], "drop": true}]
  })"));
  EXPECT_EQ(s.account.id, "DU42");
  EXPECT_EQ(s.account.base_currency, "HKD");
  EXPECT_EQ(s.account.cash.at("HKD"), 5);
  EXPECT_EQ(s.seed, 9u);
  // Zero is a legal interval, not an unset one: the fixture's start_fast() uses it to stream
  // quotes as fast as they are read. Only negative values are refused, as the table in the next
  // test shows.
  EXPECT_EQ(s.tick_interval.count(), 0);
  EXPECT_EQ(s.replay_start, 1798000000);
  EXPECT_EQ(s.replay_speed, 60);
  EXPECT_EQ(s.time_zone, "US/Eastern");
  EXPECT_EQ(s.next_valid_id, 100);
  EXPECT_EQ(s.account_refresh, std::chrono::milliseconds(40));
  EXPECT_EQ(s.fixed_next_valid_id, 7);
  EXPECT_EQ(s.orders.partial_fills, 2);
  EXPECT_EQ(s.orders.commission_minimum, 2);
  EXPECT_EQ(s.instruments.size(), 1u);
  EXPECT_EQ(s.holidays.at("SEHK"), std::vector<std::string>{"20270208"});
  EXPECT_EQ(s.limits.market_data_lines, 3);
  EXPECT_TRUE(s.limits.historical_pacing);
  EXPECT_EQ(s.limits.realtime_bar_streams, 0) << "a limit not named stays off";
  EXPECT_EQ(s.latency.contract_details.count(), 80);
  EXPECT_EQ(s.latency.realtime_bar.count(), 20);
  EXPECT_EQ(s.latency.history.count(), 0);
  ASSERT_EQ(s.resets.size(), 2u);
  // The first reset gives all three times: 86400 s is 24 hours, 300 s is 5 minutes, and 2.5 s must
  // arrive as 2500 ms, so fractions of a second may not be cut off. The second reset gives only
  // "after_s", which leaves the other two to their defaults.
  EXPECT_EQ(s.resets[0].after, std::chrono::hours(24));
  EXPECT_EQ(s.resets[0].down, std::chrono::minutes(5));
  EXPECT_EQ(s.resets[0].in_use.count(), 2500);
  EXPECT_EQ(s.resets[1].down, std::chrono::seconds(5)) << "as SIGUSR1's";
  EXPECT_EQ(s.resets[1].in_use, std::chrono::seconds(2));
  ASSERT_EQ(s.blips.size(), 1u);
  EXPECT_EQ(s.blips[0].kind, "farm");
  EXPECT_EQ(s.blips[0].pause.count(), 200);
  EXPECT_TRUE(s.blips[0].bars_resume);
  // "limits" also takes a plain true, which switches on a full preset instead of naming limits one
  // by one. Comparing tuples checks the four values in a single expectation.
  const auto ib = Scenario::from_json(json::parse(R"({"limits": true})")).limits;
  EXPECT_EQ(std::tuple(ib.market_data_lines, ib.realtime_bar_streams, ib.historical_pacing,
                       ib.messages_per_second),
            std::tuple(100, 50, true, 50));
  EXPECT_TRUE(s.exchange_rules);
  // A default Scenario is also what the fixture's start() runs when called without an argument, so
  // changing a default here changes the conditions of those tests too.
  const Scenario defaults;
  EXPECT_FALSE(defaults.exchange_rules) << "off unless asked for";
  ASSERT_EQ(s.rules.size(), 2u);
  EXPECT_FALSE(s.rules[0].answer);
  EXPECT_EQ(s.rules[1].times, 1);
  EXPECT_TRUE(s.rules[1].drop);
  EXPECT_EQ(s.rules[1].send.size(), 1u);
}

// Pairs a faulty document with a piece of the message it must produce. Only that piece is looked
// for, so the wording around it may change, but the user must still be told which key or value is
// wrong.
TEST(ScenarioTest, RefusesMistakesWithTheirName) {
  // Keep one mistake to a row, or the loader may report a different one first. Some rows depend on
  // context: a speed of 5 is refused for want of a "start", while a speed of 0 is refused itself.
  // An instrument entry holding little more than a con_id is accepted for a built-in one such as
  // 265598, but con_id 2 has to describe itself in full.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"acount": "DU1"})", "acount"},
      {R"({"record": "/etc/passwd"})", R"("record" is refused: only the --record flag)"},
      {R"({"rules": [{"on": "reqNothing"}]})", "reqNothing"},
      {R"({"rules": [{"on": "reqIds", "sned": []}]})", "sned"},
      {R"({"rules": [{"on": "reqIds", "send": [{"tick_prize": {}}]}]})", "tick_prize"},
      {R"({"rules": [{"on": "reqIds", "send": [{"tick_price": {"price": 1}}]}]})", "field"},
      {R"({"rules": [{"on": "reqIds", "send": [{"error": {"code": 1, "mesage": "x"}}]}]})",
       "mesage"},
      {R"({"rules": [{"on": "reqIds", "send": [{"error": {}, "drop": {}}]}]})", "one key"},
      {R"({"tick_interval_ms": -1})", "tick_interval_ms"},
      {R"({"account_refresh_ms": 0})", "account_refresh_ms must be > 0"},
      {R"({"clock": {"speed": 0}})", "speed"},
      {R"({"clock": {"speed": 5}})", "start"},
      {R"({"partial_fills": 0})", "partial_fills"},
      {R"({"instruments": [{"con_id": 2, "symbol": "X"}]})", "needs symbol"},
      {R"({"seed": "x"})", R"("seed": type must be number, but is string)"},
      {R"({"cash": {"USD": "lots"}})", R"("cash": type must be number, but is string)"},
      {R"({"clock": {"start": "now"}})", R"("clock.start": type must be number)"},
      {R"({"commission": {"rate": []}})", R"("commission.rate": type must be number)"},
      {R"({"rules": [{"on": "reqIds", "times": "2"}]})", R"("times": type must be number)"},
      {R"({"instruments": [{"con_id": 57326449, "min_tick": "0.01"}]})",
       R"(instrument 57326449: "min_tick": type must be number)"},
      {R"({"instruments": [{"con_id": "7"}]})", R"("con_id": type must be number)"},
      {R"({"exchange_rules": "yes"})", R"("exchange_rules": type must be boolean)"},
      {R"({"holidays": {"SEHK": ["2027-02-08"]}})", R"("holidays": "2027-02-08" is no YYYYMMDD)"},
      {R"({"holidays": {"SEHK": "20270208"}})", R"("holidays": type must be array)"},
      {R"({"limits": {"lines": 5}})", R"(unknown key "lines" in "limits")"},
      {R"({"limits": {"market_data_lines": -1}})", "counts must be >= 0"},
      {R"({"latency_ms": {"first_tick": -5}})", R"(latency "first_tick=-5")"},
      {R"({"latency_ms": {"ticks": 5}})", R"(unknown key "ticks" in "latency_ms")"},
      {R"({"resets": [{"down_s": 5}]})", R"(a reset needs "after_s")"},
      {R"({"resets": [{"after_s": -1}]})", "resets.after_s must be seconds from 0"},
      {R"({"resets": [{"after_s": 1, "up_s": 2}]})", R"(unknown key "up_s" in a reset)"},
      {R"({"blips": [{"after_s": 1, "kind": "1100"}]})", "blips.kind must be"},
      {R"({"blips": {"after_s": 1}})", R"("blips" must be an array)"},
      {R"({"instruments": [{"con_id": 265598, "market_data": "some"}]})",
       R"("market_data" is live, delayed or none)"},
      {R"({"exchange_rules": true, "instruments": [{"con_id": 265598, "trading_hours": "9-5"}]})",
       R"(instrument 265598: bad trading session "9-5")"},
      {R"({"exchange_rules": true, "instruments": [{"con_id": 265598, "time_zone_id": "Mars"}]})",
       R"(instrument 265598: unknown time zone "Mars")"},
  };
  for (const auto& [text, word] : bad) {
    try {
      // Parsing sits inside the try as well, so a typo in a row's JSON surfaces as a message
      // without the expected words. If nothing is thrown, the next line records a failure and the
      // loop goes on to the remaining rows.
      Scenario::from_json(json::parse(text));
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << e.what();
    }
  }
}

TEST(ScenarioTest, FileErrorsNameTheFile) {
  // The process id keeps test processes running side by side from overwriting each other's file.
  const std::string path =
      ::testing::TempDir() + "twssim_bad_scenario." + std::to_string(::getpid()) + ".json";
  // These fragments follow the path directly, which is why one starts with a space and the other
  // with a colon.
  const std::pair<const char*, const char*> bad[] = {
      {"{ not json", " is not valid JSON: "},
      {R"({"seed": "x"})", R"(: "seed": type must be number, but is string)"},
  };
  for (const auto& [text, reason] : bad) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // from_file reads it. Opening it again truncates, so the second text replaces the first.
    std::ofstream(path) << text;
    try {
      Scenario::from_file(path);
      ADD_FAILURE() << "accepted " << text;
    } catch (const std::exception& e) {
      // rfind with position 0 can match only at the very start, which makes this a prefix test:
      // the message must open with the file's name and the reason, and whatever detail follows is
      // left free.
      EXPECT_EQ(std::string(e.what()).rfind("scenario file " + path + reason, 0), 0u) << e.what();
    }
  }
  EXPECT_THROW(Scenario::from_file(path + ".missing"), std::runtime_error);
  std::remove(path.c_str());
}

TEST(ScenarioTest, ShippedExamplesLoad) {
  for (const char* name : {"demo.json", "flaky_broker.json"}) {
    const Scenario s = Scenario::from_file(std::string(TWSSIM_SCENARIOS) + "/" + name);
    // An example must set a clock start or hold at least one rule; loading without an error is not
    // enough.
    EXPECT_TRUE(s.replay_start || !s.rules.empty()) << name;
  }
}

// The names come from the tables and lists themselves, so a key, request or scripted message added
// there without a mention in the help text fails here.
TEST(ScenarioTest, HelpNamesEveryKeyRequestAndScriptedMessage) {
  const std::string help = scenario_help();
  std::vector<std::string> names(std::begin(kScenarioKeys), std::end(kScenarioKeys));
  names.insert(names.end(), std::begin(kRuleKeys), std::end(kRuleKeys));
  for (const auto& n : scripted_message_names()) names.push_back(n);
  // The quotes are part of the search; without them a short key such as "on" would be found inside
  // "contract".
  for (const auto& n : names) EXPECT_NE(help.find("\"" + n + "\""), std::string::npos) << n;
  for (const auto request : request_names())
    EXPECT_NE(help.find(request), std::string::npos) << request;
}

TEST(RuleTest, MatchesRequestNameFieldSubsetAndTimes) {
  Rule r = Rule::from_json(json::parse(
      R"({"on": "reqMktData", "match": {"contract": {"symbol": "ES", "conId": 0}}, "times": 2})"));
  // The request carries a reqId and a secType that the rule does not mention. They must not
  // prevent a match, since only the fields named under "match" are compared, nested ones included.
  const json es = {{"reqId", 5},
                   {"contract", {{"symbol", "ES"}, {"secType", "FUT"}, {"conId", 0}}}};
  // The conId agrees but the symbol does not: one differing field is enough to refuse.
  const json aapl = {{"reqId", 6}, {"contract", {{"symbol", "AAPL"}, {"conId", 0}}}};
  EXPECT_TRUE(r.matches("reqMktData", es));
  EXPECT_FALSE(r.matches("reqMktData", aapl));
  EXPECT_FALSE(r.matches("reqRealTimeBars", es));
  // The count is set by hand to reach the limit: with "times" at 2 and two firings behind it, the
  // rule is used up even for a request that matched before.
  r.fired = 2;
  EXPECT_FALSE(r.matches("reqMktData", es)) << "fired more often than asked";
  // With no "match" the request's name alone decides, so even an empty request is accepted. The
  // rule is const, so asking whether it matches has to work without a change to the rule.
  const Rule any = Rule::from_json(json::parse(R"({"on": "reqIds"})"));
  EXPECT_TRUE(any.matches("reqIds", json::object()));
}

}  // namespace
}  // namespace twssim
