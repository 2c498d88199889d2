// The framework's reads of bars: the newest bars of a label, recent data by field name and
// history on demand against the simulator; and the two interval helpers.
#include <thread>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "velkor_trader/config.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::make_datetime;

// Bar i of a run, a minute after bar i - 1.
Bar nth_bar(int i) {
  // Every value depends on i, so equality with nth_bar(i) also proves which bar it is. Bar 4, for
  // example, is stamped 09:34 with open 14, close 14.5 and volume 400.
  return Bar{.datetime = make_datetime(2026, 12, 22, 9, 30) + std::chrono::minutes(i),
             .security = hk_stock(),
             .open = 10.0 + i,
             .high = 11.0 + i,
             .low = 9.0 + i,
             .close = 10.5 + i,
             .volume = 100.0 * i};
}

// The range is half-open: run(15, 75) gives the 60 bars 15 to 74, and run(0, 0) gives none.
std::vector<Bar> run(int from, int to) {
  std::vector<Bar> bars;
  for (int i = from; i < to; ++i) bars.push_back(nth_bar(i));
  return bars;
}

// Builds a fresh configuration and installs it for the whole process, so settings not passed here
// go back to their defaults. A gateway that already exists sees the change on its next call.
void set_config(std::int64_t time_step, std::vector<std::pair<std::string, std::string>> paths) {
  velkor_trader::VelkorTraderConfig config;
  config.TIME_STEP = time_step;
  config.DATA_PATH = std::move(paths);
  velkor_trader::set_velkor_trader_config(config);
}

// Bars are put straight into the gateway's table with store() and read back with stored(), so a
// test knows exactly which bars the query under test had to work from.
class RecentDataTest : public GatewayTest {
 protected:
  // A gateway that receives no bars but those a test stores or asks for: no realtime
  // stream runs (a subscription pass gets one 5-second bar off any boundary).
  std::unique_ptr<BrokerLink> quiet_gateway(std::optional<BrokerLinkSetup> setup = {}) {
    // A test that needs another market or its own rules starts the simulator first, and that one
    // is kept. Its rules are cleared all the same, so a test has to add them after this call.
    if (!sim) start_sim();
    sim->clear_rules();
    sim->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false,
                           "send": [{"realtime_bar": {"time": 1798000002, "open": 1}}]})"));
    // The single bar from the rule above lets the subscription finish. Its time leaves 42 when
    // divided by 60, so it lies within a minute and not at the end of one.
    auto gw = make({hk_stock(), us_stock()}, {}, std::move(setup));
    // Swaps the rule for one that sends nothing: a realtime request made from here on stays silent
    // and cannot alter the bars a test has stored.
    sim->clear_rules();
    sim->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false})"));
    for (const auto& s : gw->contracts().securities()) {
      // History requests need a contract for the security. Details already fetched are left alone,
      // since overwriting them would lose what the simulator answered; only an empty entry gets a
      // contract built from the security itself.
      gw->contracts().edit(s, [&](auto& details) {
        if (details) return;  // the subscription pass fetched them
        details.emplace();
        details->contract = generate_ib_contract(s);
      });
    }
    return gw;
  }

  static void store(BrokerLink& gw, const std::string& label, std::vector<Bar> bars) {
    auto locked = gw.bars().locked();
    locked->ib_bars.at(label, hk_stock()) = std::move(bars);
  }

  // Returns a copy, made before `locked` is destroyed at the end of the function, so the caller
  // can compare it without holding on to the table.
  static std::vector<Bar> stored(BrokerLink& gw, const std::string& label) {
    auto locked = gw.bars().locked();
    return locked->ib_bars.at(label, hk_stock());
  }
};

TEST_F(RecentDataTest, RecentBarsAreTheNewestOldestFirst) {
  auto gw = quiet_gateway();
  struct Case {
    const char* label;
    int stored;
    std::int64_t num_of_min_bar;
    int first;  // index of the first bar handed out
  };
  // With 75 bars stored and a limit of 60, the first bar handed out is 75 - 60 = 15. Fewer bars
  // than the limit are all returned, a limit of 0 means no limit, and an empty list is a valid
  // answer. The limit applies to daily bars too, whatever its name says.
  const Case cases[] = {
      {"1Min", 75, 60, 15}, {"1Min", 10, 60, 0}, {"1Min", 75, 0, 0},
      {"1Day", 75, 60, 15}, {"1Min", 0, 60, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.label << " " << c.stored << " " << c.num_of_min_bar);
    gw->num_of_min_bar = c.num_of_min_bar;
    store(*gw, c.label, run(0, c.stored));
    EXPECT_EQ(gw->get_recent_bars(hk_stock(), std::string(c.label)), run(c.first, c.stored));
    // The single-bar query is skipped for the empty case because it throws there, unlike the list
    // query, which returns nothing.
    if (c.stored > 0) {
      EXPECT_EQ(gw->get_recent_bar(hk_stock(), std::string(c.label)), nth_bar(c.stored - 1));
    }
  }
  // A security the gateway was not built with is an error and not an empty result, so a caller can
  // tell it from one that has no bars yet.
  EXPECT_THROW(gw->get_recent_bars(velkor_trader::Stock("HK.00700", Exchange::SEHK)),
               velkor_trader::KeyError);
}

TEST_F(RecentDataTest, TheDefaultLabelComesFromTheTimeStepOnEveryCall) {
  auto gw = quiet_gateway();
  store(*gw, "1Min", run(0, 3));
  EXPECT_EQ(gw->get_recent_bars(hk_stock()), run(0, 3));
  // 300'000 is five times the 60'000 that stands for "1Min", so the label becomes "5Min" without
  // the gateway being rebuilt.
  set_config(300'000, {{"kline", "data/kline"}});
  EXPECT_THROW(gw->get_recent_bars(hk_stock()), velkor_trader::KeyError) << "5Min has no entries";
  set_config(60'000, {{"kline", "data/kline"}});

  // Pairs the label passed in with the one the message must name. With no label given, the message
  // still has to show the one derived from the time step.
  const std::pair<std::optional<std::string>, const char*> empties[] = {{std::nullopt, "1Min"},
                                                                        {"1Day", "1Day"}};
  store(*gw, "1Min", {});
  for (const auto& [given, used] : empties) {
    try {
      gw->get_recent_bar(hk_stock(), given);
      ADD_FAILURE() << used;
    } catch (const velkor_trader::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("No bars available for HK.01157 (interval=") +
                                           used +
                                           "). Market data may be blocked or subscription failed.");
    }
  }
}

// Options that are not empty decide alone; with none, the names in DATA_PATH do. One name gives
// the bare value, several give a map. An unknown name is an error when it stands alone but is
// dropped from a map, which may therefore end up empty.
TEST_F(RecentDataTest, RecentDataServesTheFieldsAskedForOrThoseOfTheConfiguration) {
  auto gw = quiet_gateway();
  store(*gw, "1Min", run(0, 5));
  using Paths = std::vector<std::pair<std::string, std::string>>;
  // TheBar and Map are the two kinds of result; the others name the exception expected. `keys`
  // matters for Map alone.
  enum class Expect { TheBar, Map, Assertion, Missing, NotOffered };
  struct Case {
    const char* name;
    Options options;
    Paths data_path;
    Expect expect;
    std::vector<std::string> keys = {};
  };
  const Case cases[] = {
      {"dfield kline", {{"dfield", std::string("kline")}}, {}, Expect::TheBar},
      {"options without dfield",
       {{"field", std::string("kline")}, {"n", std::int64_t{3}}},
       {},
       Expect::Assertion},
      {"dfield of no known field", {{"dfield", std::string("ticks")}}, {}, Expect::Missing},
      {"dfield capdist", {{"dfield", std::string("capdist")}}, {}, Expect::NotOffered},
      {"configured kline alone", {}, {{"kline", "k"}}, Expect::TheBar},
      {"configured unknown fields", {}, {{"ticks", "t"}, {"news", "n"}}, Expect::Map, {}},
      {"configured kline and another",
       {},
       {{"ticks", "t"}, {"kline", "k"}},
       Expect::Map,
       {"kline"}},
      {"configured capdist", {}, {{"kline", "k"}, {"capdist", "c"}}, Expect::NotOffered},
      {"configured single unknown field", {}, {{"ticks", "t"}}, Expect::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_config(60'000, c.data_path);
    // Wrapped in a lambda so the call happens inside each branch's own check, which lets the
    // throwing cases be caught there.
    const auto ask = [&] { return gw->get_recent_data(hk_stock(), c.options); };
    switch (c.expect) {
      case Expect::TheBar:
        // std::get throws if the result holds the map instead, so this also checks that a single
        // field comes back unwrapped. Bar 4 is the newest of the five stored.
        EXPECT_EQ(std::get<Bar>(ask()), nth_bar(4));
        break;
      case Expect::Map: {
        const auto data = std::get<velkor_trader::RecentDataMap>(ask());
        std::vector<std::string> keys;
        for (const auto& [key, value] : data) {
          keys.push_back(key);
          EXPECT_EQ(std::get<Bar>(value), nth_bar(4));
        }
        // Comparing the full list of keys catches a dropped or an additional field, which looking
        // up "kline" alone would miss.
        EXPECT_EQ(keys, c.keys);
        break;
      }
      case Expect::Assertion:
        // The message lists the options as given: text in quotes, numbers without. Since options
        // were passed, the configured fields are not used as a fallback.
        EXPECT_EQ(thrown_what<velkor_trader::AssertionError>(ask),
                  "`dfield` should be passed in as kwargs, but kwargs={field: 'kline', n: 3}");
        break;
      case Expect::Missing:
        EXPECT_THROW(ask(), velkor_trader::KeyError);
        break;
      case Expect::NotOffered:
        EXPECT_EQ(thrown_what<velkor_trader::NotImplementedError>(ask),
                  "[get_recent_capital_distribution] not yet implemented in BrokerLink!");
        break;
    }
  }
  EXPECT_THROW(gw->get_recent_capital_distribution(hk_stock()), velkor_trader::NotImplementedError);
}

TEST_F(RecentDataTest, HistoryOnDemandRefusesOtherFrequenciesAndDailyWithoutSessions) {
  auto gw = quiet_gateway();
  // Each request id drawn shows up as a reqIds message, so an unchanged count at the end shows
  // that both refusals came before anything was requested.
  const auto draws = recorded("reqIds").size();
  const auto now = velkor_trader::now_local();
  // An empty list of sessions is passed so that the frequency is the only thing wrong with this
  // call.
  EXPECT_EQ(thrown_what<velkor_trader::AssertionError>([&] {
              gw->req_historical_bars(hk_stock(), 10, "5Min", now, std::vector<TradingSession>{});
            }),
            "Parameter freq=5Min is Not supported. Only ('1Day', '1Min') are allowed.");
  // Leaving the sessions out is what is refused here. An empty list counts as given, as the daily
  // request in the next test shows.
  EXPECT_EQ(thrown_what<velkor_trader::ValueError>(
                [&] { gw->req_historical_bars(hk_stock(), 10, "1Day", now); }),
            "Parameters trading_sessions is mandatory if freq=1Day.");
  EXPECT_EQ(recorded("reqIds").size(), draws) << "nothing drawn, nothing sent";
}

TEST_F(RecentDataTest, HistoryOnDemandReplacesTheLiveSequenceAndCancelsOnlyAnOpenRequest) {
  start_sim(replayed_market());  // a trading day: minute history has bars
  auto setup = test_setup();
  // Long enough to be measured: the last request below must take at least these 150 ms, which it
  // would not if the pause were skipped.
  setup.timeouts.hist_cancel_pause = 150ms;
  setup.timeouts.ib_wait = 1s;
  auto gw = quiet_gateway(setup);
  store(*gw, "1Min", run(0, 3));
  const auto now = velkor_trader::now_local();
  // Looks through all recorded cancels, since what matters is whether a given id was ever
  // cancelled and not when.
  const auto cancelled = [&](long id) {
    bool seen = false;
    for (const auto& m : recorded("cancelHistoricalData")) seen |= m["reqId"] == id;
    return seen;
  };
  const auto cancel_line = [](long id) {
    return "[" + std::to_string(id) + "]Cancelled existing hist bars for HK.01157";
  };

  // Daily history with any sessions, even none.
  const auto daily =
      gw->req_historical_bars(hk_stock(), 5, "1Day", now, std::vector<TradingSession>{});
  ASSERT_FALSE(daily.empty());
  EXPECT_EQ(stored(*gw, "1Day"), daily);

  // The subscription pass's request has ended: nothing to cancel.
  const long pass_id = *gw->bars().history_id("1Min", hk_stock());
  // Asks for 30 bars but accepts more, so the checks rest on the returned list and on the table
  // holding exactly that list.
  const auto first = gw->req_historical_bars(hk_stock(), 30, "1Min", now);
  const long first_id = *gw->bars().history_id("1Min", hk_stock());
  ASSERT_GE(first.size(), 30u);
  for (const auto& b : first) EXPECT_EQ(b.security, hk_stock());
  EXPECT_EQ(stored(*gw, "1Min"), first) << "the live bars are replaced";
  EXPECT_EQ(console.matching("Subscribed new hist bars for HK.01157").back(),
            "[" + std::to_string(first_id) + "]Subscribed new hist bars for HK.01157");
  const auto second = gw->req_historical_bars(hk_stock(), 20, "1Min", now, {}, "whatever");
  const long second_id = *gw->bars().history_id("1Min", hk_stock());
  EXPECT_GT(second_id, first_id);
  ASSERT_GE(second.size(), 20u);
  EXPECT_EQ(stored(*gw, "1Min"), second);
  // Both requests had run to their end before the next one began. Cancelling is tied to a request
  // being open, not to an earlier id being on record.
  for (const long finished : {pass_id, first_id}) {
    EXPECT_FALSE(cancelled(finished)) << finished;
    EXPECT_TRUE(console.matching(cancel_line(finished)).empty()) << finished;
  }

  // A request left open by its time-out is cancelled, after a pause, before the next one.
  sim->add_rule(rule(R"({"on": "reqHistoricalData", "answer": false})"));
  EXPECT_THROW(gw->req_historical_bars(hk_stock(), 30, "1Min", now), velkor_trader::TimeoutError);
  // The id of the timed-out request stays on record, and this is how the next call knows what to
  // cancel.
  const long open_id = *gw->bars().history_id("1Min", hk_stock());
  // Clearing lets the simulator answer history again, but it also removes the rule that keeps
  // realtime bars silent, so that one is put back.
  sim->clear_rules();
  sim->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false})"));
  const auto began = std::chrono::steady_clock::now();
  const auto third = gw->req_historical_bars(hk_stock(), 20, "1Min", now);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 150ms) << "the pause after cancelling";
  const long third_id = *gw->bars().history_id("1Min", hk_stock());
  EXPECT_TRUE(cancelled(open_id));
  EXPECT_EQ(stored(*gw, "1Min"), third);
  const auto lines = console.lines();
  // Gives the position of a line, or lines.size() if it is absent. That is why the order check
  // needs the bound after it: with the subscription line missing, any cancel line would count as
  // earlier.
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto new_line =
      at("[" + std::to_string(third_id) + "]Subscribed new hist bars for HK.01157");
  EXPECT_LT(at(cancel_line(open_id)), new_line);
  EXPECT_LT(new_line, static_cast<std::ptrdiff_t>(lines.size()));
}

TEST_F(RecentDataTest, HistoryOnDemandTimesOutLeavingTheLiveBarsAlone) {
  start_sim();
  auto setup = test_setup();
  setup.timeouts.ib_wait = 1s;
  auto gw = quiet_gateway(setup);
  store(*gw, "1Min", run(0, 3));
  const auto previous = gw->bars().history_id("1Min", hk_stock());
  sim->add_rule(rule(R"({"on": "reqHistoricalData", "answer": false})"));
  try {
    gw->req_historical_bars(hk_stock(), 30, "1Min", velkor_trader::now_local());
    ADD_FAILURE();
  } catch (const velkor_trader::TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Timed out waiting for hist bars: HK.01157 freq=1Min");
  }
  // The stored bars are replaced only once an answer is complete, so a failed request costs the
  // caller nothing it already had.
  EXPECT_EQ(stored(*gw, "1Min"), run(0, 3));
  const auto kept = gw->bars().history_id("1Min", hk_stock());
  ASSERT_TRUE(kept.has_value()) << "the unanswered request stays, for the next call to cancel";
  // A new id shows that the request really went out before it timed out, and that the id on record
  // is not just the one left by the subscription.
  EXPECT_NE(kept, previous);
}

// ---- interval helpers ---------------------------------------------------------------------

TEST(ValidateBarInterval, OnlyTheTwoEndsOfTheRunCount) {
  // Twelve bars stamped from 10:00:05 to 10:01:00 in steps of five seconds make up one full
  // minute, each stamped at its end. Only the times are set because the check looks at nothing
  // else here.
  std::vector<Bar> twelve;
  for (int s = 5; s <= 60; s += 5) {
    twelve.push_back(Bar{.datetime = make_datetime(2026, 12, 22, 10, 0) + std::chrono::seconds(s)});
  }
  EXPECT_TRUE(validate_bar_interval(twelve, 1));
  // The first eleven stop at 10:00:55 and the last eleven start at 10:00:10, so either end being
  // off by one bar is enough to fail.
  EXPECT_FALSE(validate_bar_interval(std::span<const Bar>(twelve).first(11), 1)) << "ends early";
  EXPECT_FALSE(validate_bar_interval(std::span<const Bar>(twelve).last(11), 1)) << "starts late";
  EXPECT_FALSE(validate_bar_interval(twelve, 2));
  auto gapped = twelve;
  // Removes the bar of 10:00:30. Eleven bars remain, yet the first and last are unchanged, so the
  // count of bars plays no part in the answer.
  gapped.erase(gapped.begin() + 5);
  EXPECT_TRUE(validate_bar_interval(gapped, 1)) << "a gap in the middle goes unnoticed";
  // With no bars there are no ends to compare, and the helper throws instead of answering false,
  // so callers must rule out an empty run first.
  EXPECT_THROW(validate_bar_interval(std::vector<Bar>{}, 1), velkor_trader::ValueError);
}

TEST(DefaultBarNum, ExactlyTheLowerCaseNames) {
  EXPECT_EQ(get_default_bar_num_from_bar_interval("1min"), 480);
  EXPECT_EQ(get_default_bar_num_from_bar_interval("1day"), 60);
  // The labels used for stored bars, "1Min" and "1Day", are refused here as well: the match is
  // case-sensitive, and a label has to be lower-cased before it is passed in.
  for (const char* other : {"1Min", "1Day", "5min", ""}) {
    try {
      get_default_bar_num_from_bar_interval(other);
      ADD_FAILURE() << other;
    } catch (const velkor_trader::ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("bar_interval = ") + other + " is not supported!");
    }
  }
}

}  // namespace
}  // namespace brokerlink::testing
