// Construction, handshake, id draws, closing, trade mode and the error callbacks, against
// the simulator over loopback.
#include <atomic>
#include <limits>
#include <set>
#include <thread>

#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "tws/protocol/message_ids.h"
#include "velkor_trader/config.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::ConnectionError;
using velkor_trader::fmt;
using velkor_trader::LookupError;
using velkor_trader::NotImplementedError;
using velkor_trader::TimeoutError;
using velkor_trader::ValueError;

// Exercises a gateway from construction to destruction against a simulated TWS on loopback. Each
// CoreTest case starts the simulator, builds a gateway with make(), which returns once the
// handshake is through, and then steers the simulator with rules or pushed messages. Results are
// read from three sides: the gateway's own state, the lines it printed, and the requests the
// simulator recorded. Printing and recording happen on other threads, so a test waits for a line
// or a request before it counts them. Rules meant for a later request are added after make(), so
// that construction is not caught by them.
class CoreTest : public GatewayTest {
 protected:
  // A scenario whose simulator reports the same next valid id each time it is asked. Tests that
  // expect exact ids need this, because any increase must then come from the gateway's own
  // counter.
  static twssim::Scenario fixed_ids(int id) {
    twssim::Scenario s;
    s.fixed_next_valid_id = id;
    return s;
  }
};

// The label is the step in milliseconds divided by 60,000 and rounded, with halves going to the
// even neighbour: 90,000 is 1.5 and gives 2, 150,000 is 2.5 and also gives 2, 210,000 is 3.5 and
// gives 4. Steps of half a minute or less come out as "0Min", and an hour stays "60Min".
TEST(MinuteLabel, WholeMinutesTiesToEven) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {60'000, "1Min"}, {90'000, "2Min"}, {150'000, "2Min"}, {300'000, "5Min"},
      {20'000, "0Min"}, {30'000, "0Min"}, {210'000, "4Min"}, {3'600'000, "60Min"},
      {45'000, "1Min"}, {270'000, "4Min"}};
  for (const auto& [step, label] : cases) EXPECT_EQ(minute_label(step), label) << step;
}

// This text ends up in the timeout messages that later tests compare literally, so trailing zeros
// matter: 1500 ms must read 1.5 and 30 s must read 30 without a decimal point.
TEST(SecondsText, NamesTheConfiguredWait) {
  EXPECT_EQ(seconds_text(std::chrono::seconds(30)), "30");
  EXPECT_EQ(seconds_text(std::chrono::milliseconds(50)), "0.05");
  EXPECT_EQ(seconds_text(std::chrono::milliseconds(1500)), "1.5");
}

TEST_F(CoreTest, TablesHaveOneEntryPerSecurityAndLabelEachWithItsOwnEvent) {
  start_sim(replayed_market());
  for (std::size_t n : {0u, 1u, 2u}) {
    std::vector<Security> securities{hk_stock(), us_stock()};
    // Shrinks the list of two to the first n, so the same checks run for no security, one and two.
    securities.resize(n);
    velkor_trader::VelkorTraderConfig config;
    // Two and a half minutes, a tie that rounds to the even 2, hence the "2Min" label expected
    // below. It must be set before make(), since the labels are checked on the gateway built from
    // it.
    config.TIME_STEP = 150'000;
    velkor_trader::set_velkor_trader_config(config);
    auto gw = make(securities, Options{{"num_of_min_bar", std::int64_t{120}}});

    EXPECT_EQ(gw->bars().labels(), (std::vector<std::string>{"5Sec", "2Min", "1Day"}));
    EXPECT_EQ(gw->bars().bar_interval(), "2Min");
    EXPECT_EQ(gw->num_of_min_bar, 120);
    EXPECT_EQ(gw->options.get_int("num_of_min_bar"), 120) << "passed on to the base";
    EXPECT_EQ(gw->market_data().securities(), securities);
    EXPECT_EQ(gw->contracts().securities(), securities);
    if (n == 0) {
      EXPECT_EQ(gw->local_valid_id, 1) << "no request drew an id";
    }
    EXPECT_FALSE(gw->start.has_value());
    EXPECT_EQ(gw->fees, velkor_trader::base_fees());
    {
      // The locked view lives only for this block, so the lock is released before the per-security
      // accessors are called further down.
      auto locked = gw->bars().locked();
      for (const auto* table :
           {&locked->ib_bars_done, &locked->ib_bars_req_done, &locked->ib_hist_bars_done}) {
        std::vector<std::string> labels;
        for (const auto& entry : *table) labels.push_back(entry.first);
        // Comparing vectors checks order as well as content: iterating a table must yield the
        // labels in the same order as labels().
        EXPECT_EQ(labels, gw->bars().labels());
        for (const auto& label : gw->bars().labels()) {
          EXPECT_EQ(table->at(label).keys(), securities);
        }
      }
    }
    // Subscription fills the minute label's entries; nothing asks for daily bars.
    for (const auto& s : securities) {
      EXPECT_TRUE(gw->bars().stored_bars("1Day", s).empty());
      EXPECT_EQ(gw->bars().history_asked("1Day", s), 0);
      EXPECT_FALSE(gw->bars().stream_id("1Day", s).has_value());
      EXPECT_FALSE(gw->bars().history_done("1Day", s).is_set());
      EXPECT_TRUE(gw->bars().stream_id("2Min", s).has_value());
    }
    if (n == 2) {
      // Each entry its own event: distinct objects, and setting one leaves the others.
      EXPECT_NE(&gw->contracts().done(securities[0]), &gw->contracts().done(securities[1]));
      auto& q = gw->market_data();
      EXPECT_NE(&q.quote_done(securities[0]), &q.quote_done(securities[1]));
      EXPECT_NE(&q.orderbook_done(securities[0]), &q.orderbook_done(securities[1]));
      EXPECT_NE(&q.quote_done(securities[0]), &q.orderbook_done(securities[0]));
      // Sets one event and then looks at its neighbours along each axis: the other security, the
      // other kinds of event for the same label, and the same kind under another label. A shared
      // event would wake a waiter for something that has not happened.
      gw->bars().bar_closed("1Day", securities[0]).set();
      EXPECT_FALSE(gw->bars().bar_closed("1Day", securities[1]).is_set());
      EXPECT_FALSE(gw->bars().stream_answered("1Day", securities[0]).is_set());
      EXPECT_FALSE(gw->bars().history_done("1Day", securities[0]).is_set());
      EXPECT_FALSE(gw->bars().bar_closed("5Sec", securities[0]).is_set());
    }
    // Looking up an unknown label must throw and not quietly add an empty entry, or a mistyped
    // label would read as a table without bars.
    EXPECT_THROW(gw->bars().locked()->ib_bars.at("3Min"), velkor_trader::KeyError);
  }
}

// The default count of minute bars is 60, and the one-minute label comes from the time step, not
// from that count.
TEST_F(CoreTest, WithoutTheOptionSixtyMinuteBars) {
  start_sim(replayed_market());
  auto gw = make({hk_stock()});
  EXPECT_EQ(gw->num_of_min_bar, 60);
  EXPECT_EQ(gw->bars().bar_interval(), "1Min");
}

TEST_F(CoreTest, HandshakeTimeOutNamesHostAndPortAndLeavesNothingBehind) {
  start_sim();
  // The simulator accepts the connection but stays silent, so nothing but the wait running out can
  // end construction.
  sim->add_rule(rule(R"({"on": "startApi", "answer": false})"));
  // Counted after the simulator has started, so its threads are part of the baseline and a
  // difference points to a thread the failed construction left running.
  const int threads = thread_count();
  auto setup = test_setup();
  setup.timeouts.ib_wait = std::chrono::milliseconds(200);
  try {
    make({hk_stock()}, {}, setup);
    // FAIL returns from the test and throws nothing, so the handler below does not see it. An
    // exception of another type passes the handler and is reported by the framework as a failure.
    FAIL() << "constructed without a handshake";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Timed out waiting for IB connection handshake (nextValidId) after 0.2s. Is "
              "TWS/Gateway running and API enabled on 127.0.0.1:" +
                  std::to_string(sim->port()) + "?");
  }
  EXPECT_EQ(thread_count(), threads);
  // Polled, because the simulator notices the closed socket on its own time, possibly after make()
  // has thrown.
  EXPECT_TRUE(eventually([&] { return sim->clients().empty(); })) << "the connection was closed";
}

// Unlike the silent case, the peer hangs up here, so the wait must be ended by the loss itself,
// with ConnectionError in place of TimeoutError.
TEST_F(CoreTest, TwsClosingBeforeTheHandshakeFailsConstructionAtOnce) {
  start_sim();
  sim->add_rule(rule(R"({"on": "startApi", "answer": false, "drop": true})"));
  const int threads = thread_count();
  const auto began = std::chrono::steady_clock::now();
  try {
    make({hk_stock()});
    FAIL() << "constructed without a handshake";
  } catch (const ConnectionError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Connection to TWS at 127.0.0.1:" + std::to_string(sim->port()) +
                  " lost while waiting for the IB connection handshake "
                  "(nextValidId)");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "not the 5 s handshake wait";
  EXPECT_EQ(thread_count(), threads);
}

TEST_F(CoreTest, ALostConnectionEndsAnIdDrawAndLaterDrawsFailFast) {
  start_sim();
  auto gw = make({});
  // Added after construction, so the gateway is fully connected and the loss falls in the middle
  // of the first draw. The second draw then starts on a connection already known to be gone, which
  // is the case that is timed.
  sim->add_rule(rule(R"({"on": "reqIds", "answer": false, "drop": true})"));
  EXPECT_THROW(gw->gen_valid_id(), ConnectionError);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(gw->gen_valid_id(), ConnectionError);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "not the 5 s id wait";
  EXPECT_TRUE(console.wait_for("Connection to TWS closed"));
}

TEST_F(CoreTest, RefusedPortFailsAtOnceWithTheConnectionError) {
  start_sim();
  auto setup = test_setup();
  // Read before the simulator is destroyed. Once it is gone, loopback refuses the connection
  // straight away, so the 2 s limit below separates a refusal from a handshake wait.
  const int port = sim->port();
  sim.reset();  // nothing listens there now
  setup.ib->set("port", port);
  const auto began = std::chrono::steady_clock::now();
  try {
    make({}, {}, setup);
    FAIL() << "connected to a closed port";
  } catch (const ConnectionError& e) {
    EXPECT_NE(std::string(e.what()).find("ErrorCode:502"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(std::to_string(port)), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "no handshake wait";
}

// Rebuilds the settings without one key per round. The simulator is listening the whole time, so
// the empty startApi record at the end shows that the check came before any session was opened.
TEST_F(CoreTest, MissingSettingIsALookupErrorBeforeConnecting) {
  start_sim();
  for (const char* missing : {"host", "port", "clientid"}) {
    auto setup = test_setup();
    Options ib;
    for (const auto& [name, value] : setup.ib->entries()) {
      if (name != missing) ib.set(name, value);
    }
    setup.ib = ib;
    try {
      make({}, {}, setup);
      FAIL() << missing;
    } catch (const LookupError& e) {
      EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(recorded("startApi").empty());
}

TEST_F(CoreTest, SettingsOutOfRangeAreValueErrorsNamingTheKeyBeforeConnecting) {
  start_sim();
  const std::int64_t port = sim->port();
  struct Case {
    const char* key;
    // Kept at 64 bits so that values beyond a 32-bit int reach the gateway unchanged.
    std::int64_t value;
    const char* range;
  };
  // The first case is chosen to catch narrowing: cut to 16 bits, port + 65536 is the simulator's
  // own port again, so an unchecked setting would connect without complaint. Likewise 99999999999
  // cut to 32 bits becomes 1215752191, a plausible client id. The last two values lie just one
  // step outside the 32-bit range on either side.
  const Case cases[] = {
      {"port", port + 65536, "port must be from 1 to 65535"},
      {"port", 0, "port must be from 1 to 65535"},
      {"port", -1, "port must be from 1 to 65535"},
      {"clientid", 99999999999, "clientid must be from -2147483648 to 2147483647"},
      {"clientid", 2147483648, "clientid must be from -2147483648 to 2147483647"},
      {"clientid", -2147483649, "clientid must be from -2147483648 to 2147483647"},
  };
  for (const auto& c : cases) {
    auto setup = test_setup();
    setup.ib->set(c.key, c.value);
    try {
      make({}, {}, setup);
      // ADD_FAILURE does not return, so the remaining cases still run after one fails.
      ADD_FAILURE() << c.key << "=" << c.value << " connected";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                fmt("Setting ", c.key, "=", c.value, " is out of range: ", c.range));
    }
  }
  // A host made of blanks counts as empty and gives the same message.
  for (const char* host : {"", "  "}) {
    auto setup = test_setup();
    setup.ib->set("host", std::string(host));
    try {
      make({}, {}, setup);
      ADD_FAILURE() << "host '" << host << "' connected";
    } catch (const ValueError& e) {
      EXPECT_STREQ(e.what(), "Setting host is empty: host must name the machine TWS runs on");
    }
  }
  EXPECT_TRUE(recorded("startApi").empty());
  // The ends of both ranges are settings like any other.
  auto setup = test_setup(std::numeric_limits<std::int32_t>::max());
  auto gw = make({}, {}, setup);
  ASSERT_TRUE(sim->wait_recorded("startApi", 1, 5s));
  EXPECT_EQ(recorded("startApi").at(0)["clientId"], std::numeric_limits<std::int32_t>::max());
}

// A draw takes the larger of the reported id and the local counter, plus one. With 7 reported each
// time the draws give 8, 9 and 10. One answer of 20 lifts the counter to 21, and the next answer
// of 7 is below it, so the draw gives 22.
TEST_F(CoreTest, IdsCountUpFromWhatTwsReportsAndJumpPastIt) {
  start_sim(fixed_ids(7));
  auto gw = make({});
  EXPECT_EQ(gw->api->next_valid_id.load(), 7);
  EXPECT_EQ(gw->gen_valid_id(), 8);
  EXPECT_EQ(gw->gen_valid_id(), 9);
  EXPECT_EQ(gw->gen_valid_id(), 10);
  EXPECT_EQ(gw->local_valid_id, 10);
  sim->add_rule(rule(
      R"({"on": "reqIds", "answer": false, "send": [{"next_valid_id": {"orderId": 20}}],
          "times": 1})"));
  EXPECT_EQ(gw->gen_valid_id(), 21);
  EXPECT_EQ(gw->gen_valid_id(), 22);
  EXPECT_EQ(console.matching("nextValidId=7").size(), 5u) << "the handshake and four draws";
  EXPECT_EQ(console.matching("nextValidId=20").size(), 1u);
  // One request for each of the five draws; the handshake's id arrives without a reqIds.
  EXPECT_EQ(recorded("reqIds").size(), 5u);
}

TEST_F(CoreTest, UnansweredDrawTimesOutAndKeepsTheCounter) {
  start_sim(fixed_ids(7));
  auto setup = test_setup();
  setup.timeouts.ib_wait = std::chrono::milliseconds(150);
  auto gw = make({}, {}, setup);
  EXPECT_EQ(gw->gen_valid_id(), 8);
  // Swallows one request only, so the draw after the timeout is answered normally. That draw must
  // give 9: a failed draw neither uses up an id nor leaves a state that blocks the next one.
  sim->add_rule(rule(R"({"on": "reqIds", "answer": false, "times": 1})"));
  try {
    gw->gen_valid_id();
    FAIL() << "drew an id without an answer";
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Timed out waiting for nextValidId after 0.15s");
  }
  EXPECT_EQ(gw->local_valid_id, 8);
  EXPECT_EQ(gw->gen_valid_id(), 9);
}

TEST_F(CoreTest, ConcurrentDrawsNeverShareAnId) {
  start_sim();
  auto setup = test_setup();
  // Zero cannot mean that nothing may be sent, since the 150 draws below must all go out.
  setup.max_messages_per_second = 0;
  auto gw = make({}, {}, setup);
  constexpr int kThreads = 6, kDraws = 25;
  // Sized up front so that each thread appends to its own inner vector and no lock is needed in
  // the test.
  std::vector<std::vector<long>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kDraws; ++i) drawn[t].push_back(gw->gen_valid_id());
    });
  }
  for (auto& t : threads) t.join();
  std::set<long> all;
  for (const auto& ids : drawn) {
    // Sorted order alone would let equal neighbours through; the size of the set below rules out
    // duplicates, both within a thread and between threads.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), std::size_t{kThreads * kDraws});
  // The highest id handed out must be the counter's final value. It is read after the joins, when
  // no draw is running.
  EXPECT_EQ(*all.rbegin(), gw->local_valid_id);
}

TEST_F(CoreTest, OrdersGoOutClassicallyEverythingElseAsTheClientDecides) {
  start_sim();
  auto gw = make({});
  const int classic[] = {tws::OUT::PLACE_ORDER,          tws::OUT::CANCEL_ORDER,
                         tws::OUT::REQ_OPEN_ORDERS,      tws::OUT::REQ_ALL_OPEN_ORDERS,
                         tws::OUT::REQ_AUTO_OPEN_ORDERS, tws::OUT::REQ_COMPLETED_ORDERS};
  // False means the message goes out in the classic encoding and not as protobuf.
  for (int id : classic) EXPECT_FALSE(gw->api->useProtoBuf(id)) << id;
  for (int id : {tws::OUT::REQ_MKT_DATA, tws::OUT::REQ_IDS, tws::OUT::REQ_HISTORICAL_DATA}) {
    // The qualified call skips the override and asks the base client directly, so the test holds
    // whichever encoding the library picks for these messages.
    EXPECT_EQ(gw->api->useProtoBuf(id), gw->api->tws::EClient::useProtoBuf(id)) << id;
  }
}

TEST_F(CoreTest, TradeModeAndTheOperationsItDoesNotOffer) {
  start_sim();
  auto gw = make({});
  gw->set_trade_mode(TradeMode::ONMARKET);
  EXPECT_EQ(gw->trade_mode(), TradeMode::ONMARKET);
  gw->set_trade_mode(TradeMode::SIMULATE);
  EXPECT_EQ(gw->trade_mode(), TradeMode::SIMULATE);
  try {
    gw->set_trade_mode(TradeMode::BACKTEST);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "BrokerLink only supports `SIMULATE` or `ONMARKET` mode, BACKTEST was passed in "
                 "instead.");
  }
  // The rejected mode must not be stored: the last accepted one stays in force.
  EXPECT_EQ(gw->trade_mode(), TradeMode::SIMULATE);

  // The construction's requests reach the simulator with a delay. Without this wait a late one
  // could arrive after the count is taken and look as if a connect call had sent it.
  ASSERT_TRUE(sim->wait_recorded("reqMarketDataType", 1, 5s)) << "the construction's last";
  const auto sent = sim->recorded().size();
  for (int i = 0; i < 2; ++i) {
    // The inner handler checks the text and rethrows, so that EXPECT_THROW can still check the
    // type. The second round shows that repeating the call changes nothing.
    EXPECT_THROW(
        try { gw->connect_quote(); } catch (const NotImplementedError& e) {
          EXPECT_STREQ(e.what(), "connect_quote");
          throw;
        },
        NotImplementedError);
    EXPECT_THROW(
        try { gw->connect_trade(); } catch (const NotImplementedError& e) {
          EXPECT_STREQ(e.what(), "connect_trade");
          throw;
        },
        NotImplementedError);
  }
  EXPECT_EQ(sim->recorded().size(), sent) << "nothing sent";

  // sleep_for waits at least the time given, so two readings less than 20 ms apart would mean that
  // a stored time was returned.
  const auto a = gw->market_datetime();
  std::this_thread::sleep_for(20ms);
  EXPECT_GE(gw->market_datetime() - a, std::chrono::milliseconds(20)) << "read anew";
}

TEST_F(CoreTest, ErrorReportsArePrintedWholeAndNoCallbackThrows) {
  start_sim();
  auto gw = make({});
  ASSERT_TRUE(console.wait_for("ErrorCode:2158")) << "the connection's own notices are in";
  const auto client = sim->clients().at(0);
  struct Case {
    int reqId;
    int code;
    const char* json;
  };
  // 502 and 110 from the connection are reports like any other: a line each, the loop goes
  // on (110 is an order's price off the tick grid, nothing about the connection).
  const Case cases[] = {
      {-1, 2104, ""},
      {12, 201, R"({"reason":"x"})"},
      {-1, 502, ""},
      {7, 110, ""},
  };
  for (const auto& c : cases) {
    sim->send(client, {{"error",
                        {{"id", c.reqId},
                         {"code", c.code},
                         {"message", "farm ok"},
                         {"advancedOrderRejectJson", c.json}}}});
    // The message text is part of the pattern, which keeps the connection's own notices from
    // satisfying the wait.
    ASSERT_TRUE(console.wait_for(fmt("ErrorCode:", c.code, " ErrorMsg:farm ok"))) << c.code;
    const auto printed = console.matching(fmt("ErrorCode:", c.code, " ErrorMsg:farm ok"));
    // An ASSERT, because the checks below index printed[0]. Exactly one line also rules out a
    // report printed twice.
    ASSERT_EQ(printed.size(), 1u) << c.code;
    // The simulator stamps its own time; the rest is the report as TWS gave it.
    EXPECT_EQ(printed[0].substr(0, fmt("reqId:", c.reqId).size()), fmt("reqId:", c.reqId));
    EXPECT_NE(printed[0].find(fmt("ErrorMsg:farm ok advancedOrderRejectJson:", c.json)),
              std::string::npos)
        << printed[0];
  }
  // A realtime bar and history for ids that were never requested: contained, one line each.
  sim->send(client, {{"realtime_bar",
                      {{"reqId", 777'001},
                       {"time", 1798000005},
                       {"open", 1},
                       {"high", 1},
                       {"low", 1},
                       {"close", 1},
                       {"volume", 1},
                       {"wap", 1},
                       {"count", 1}}}});
  EXPECT_TRUE(console.wait_for("[777001]realtimeBar for a request id that matches no security"));
  // A draw needs its answer handled by the callback loop, so a successful one proves that the loop
  // survived the stray bar. The counter starts at 1, so a drawn id is above 1.
  EXPECT_GT(gw->gen_valid_id(), 1) << "the loop goes on";
  EXPECT_TRUE(console.matching("exception in callback").empty());
  // Called directly on the test's thread, so the line is there on return and needs no wait.
  gw->api->marketDataType(5, 3);
  EXPECT_EQ(console.matching("MarketDataType. ReqId: 5 Type: 3").size(), 1u);
}

TEST_F(CoreTest, FarmNoticesFromTwsArePrintedAndHarmless) {
  start_sim();
  auto gw = make({});
  ASSERT_TRUE(console.wait_for("ErrorCode:2158"));
  const auto client = sim->clients().at(0);
  // Code 2158 also comes with the connection itself, so the loop matches on the text "notice" to
  // find the reports sent here. Each line is awaited before the next code is sent.
  for (int code : {1100, 1101, 1102, 2103, 2104, 2105, 2106, 2158}) {
    sim->send(client, {{"error", {{"id", -1}, {"code", code}, {"message", "notice"}}}});
    EXPECT_TRUE(console.wait_for(fmt("ErrorCode:", code, " ErrorMsg:notice"))) << code;
  }
  EXPECT_TRUE(gw->api->isConnected());
  EXPECT_GT(gw->gen_valid_id(), 1);
}

TEST_F(CoreTest, AFloodOfErrorReportsIsPrintedAndTheLoopKeepsUp) {
  start_sim();
  std::atomic<int> notices{0};
  auto setup = test_setup();
  // Replaces the console with a counter, so the flood is not stored line by line. The counter is
  // atomic because lines arrive on another thread, and it is declared before the gateway so that
  // it outlives it.
  setup.console = [&](std::string_view line) {
    if (line.find("ErrorCode:2103") != std::string_view::npos) ++notices;
  };
  auto gw = make({}, {}, setup);
  const auto client = sim->clients().at(0);
  constexpr int kFlood = 10'000;
  for (int i = 0; i < kFlood; ++i) {
    sim->send(client, {{"error",
                        {{"id", i % 3 ? -1 : 424242 + i},
                         {"code", 2103},
                         {"message", "Market data farm connection is broken:hkfarm"}}}});
  }
  // The result is ignored on purpose: the equality below reports how many lines came through, and
  // also fails if there were too many.
  eventually([&] { return notices >= kFlood; }, 120s);
  EXPECT_EQ(notices.load(), kFlood);
  EXPECT_TRUE(gw->api->isConnected());
  EXPECT_GT(gw->gen_valid_id(), 1) << "requests still answered after the flood";
}

TEST_F(CoreTest, CloseTwiceAndDestroyWithoutClose) {
  start_sim();
  auto gw = make({});
  gw->close();
  EXPECT_FALSE(gw->api->isConnected());
  EXPECT_FALSE(gw->api->thread.joinable()) << "joined";
  // A second close must be harmless although the thread has already been joined.
  gw->close();
  EXPECT_THROW(gw->gen_valid_id(), ConnectionError) << "fails fast once closed";
  auto other = make({});
  other.reset();  // the destructor closes and joins
  SUCCEED();
}

// The draw waits on the test's thread while its answer is printed on the callback thread, and the
// console hook closes the gateway from there. A thread cannot join itself, so this close may only
// disconnect, and the join is left to the destructor, which runs on the test's thread.
TEST_F(CoreTest, CloseFromInsideACallbackDisconnectsWithoutDeadlock) {
  start_sim();
  BrokerLink* gateway = nullptr;
  std::atomic<bool> armed{false}, closed_on_callback_thread{false};
  auto setup = test_setup();
  setup.console = [&](std::string_view line) {
    console.add(line);
    // The handshake prints the same kind of line while the gateway pointer is still null, so armed
    // is tested first and is set only after the pointer.
    if (armed && line.rfind("nextValidId=", 0) == 0 && gateway->api->on_callback_thread()) {
      // Cleared before closing, so that a line printed during close() cannot enter this branch
      // again.
      armed = false;
      gateway->close();
      closed_on_callback_thread = true;
    }
  };
  auto gw = make({}, {}, setup);
  gateway = gw.get();
  armed = true;
  gw->gen_valid_id();  // its answer's callback closes the gateway
  // Checked without waiting, so the callback has to print its line, and with it run the close,
  // before it releases the waiting draw.
  EXPECT_TRUE(closed_on_callback_thread);
  EXPECT_TRUE(eventually([&] { return !gw->api->isConnected(); }));
  gw.reset();  // joins the loop, which ended after that callback
}

TEST_F(CoreTest, HundredConstructCloseCyclesLeaveNoThreadOrDescriptor) {
  start_sim();
  make({})->close();  // warm up: first-use allocations of the process
  // Lets the simulator finish with the warm-up connection; its leftover threads or descriptors
  // would otherwise inflate the baseline and could hide a leak.
  wait_sim_idle();
  const int threads = thread_count(), fds = open_fd_count();
  const long rss = resident_kb();
  for (int i = 0; i < 100; ++i) {
    // Built and destroyed within each round, so a thread or descriptor left by one cycle would
    // show up a hundredfold in the counts below.
    auto gw = make({});
    gw->gen_valid_id();
    gw->close();
  }
  wait_sim_idle();
  EXPECT_EQ(thread_count(), threads);
  EXPECT_EQ(open_fd_count(), fds);
  // Memory is printed but not checked, since an allocator may keep freed pages and the figure
  // varies between runs.
  std::printf("rss before %ld kB, after 100 cycles %ld kB\n", rss, resident_kb());
}

}  // namespace
}  // namespace brokerlink::testing
