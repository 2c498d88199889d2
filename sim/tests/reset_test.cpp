// TWS's nightly restart and its connectivity blips, as a client sees them: a reset drops the
// client, refuses connections, then answers 326, then runs normally while the broker side went
// on; a blip sends its two notices with the streams paused between.
#include <thread>

#include "sim/core.h"
#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using namespace std::chrono_literals;

std::function<bool(const testing::Json&)> code(int c) {
  return [c](const testing::Json& e) { return e["code"] == c; };
}

TEST_F(SimTest, AResetDropsRefusesAnswers326ThenRunsWhileOrdersFilledMeanwhile) {
  start();
  auto c = connect(1);
  // A resting buy far below the market, filled by the market while nobody is connected.
  c->client().placeOrder(7, testing::contract("1157", "STK", "SEHK", "HKD"),
                         order("BUY", "LMT", 200, 1.0));
  ASSERT_FALSE(c->events().wait("orderStatus").empty());
  Reset reset;
  reset.down = 400ms;
  reset.in_use = 400ms;
  server->reset(reset);
  ASSERT_FALSE(c->events().wait("connectionClosed").empty());
  server->call([](Core& core) {
    const OrderState* s = core.orders.find(1, 7);
    ASSERT_NE(s, nullptr);
    QuoteValues q = core.quote(*s->ticket.instrument);
    q.ask = 1.0;
    q.bid = 0.99;
    std::vector<OrderEvent> events;
    core.orders.on_quote(*s->ticket.instrument, q, core.now_seconds(), events);
    core.route(events);
  });

  testing::Connection refused(server->port(), 1);
  EXPECT_FALSE(refused.connected());
  std::this_thread::sleep_for(450ms);
  testing::Connection in_use(server->port(), 1);
  EXPECT_FALSE(in_use.events().wait("error", 1, 2s, code(326)).empty());
  EXPECT_FALSE(in_use.events().wait("connectionClosed").empty());
  std::this_thread::sleep_for(450ms);

  auto back = connect(1);
  back->client().reqExecutions(9, tws::ExecutionFilter{});
  const auto fills = back->events().wait("execDetails");
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0]["reqId"], 9);
  EXPECT_FALSE(back->events().wait("execDetailsEnd").empty());
}

TEST_F(SimTest, BlipsSendTheirNoticesAndPauseOrDropTheStreams) {
  start();
  auto c = connect(1);
  c->client().reqMktData(5, testing::contract("EUR", "CASH", "IDEALPRO", "USD"), "", false, false,
                         {});
  ASSERT_FALSE(c->events().wait("tickPrice").empty());
  Blip kept;
  kept.kind = "1102";
  kept.pause = 300ms;
  server->blip(kept);
  ASSERT_FALSE(c->events().wait("error", 1, 2s, code(1100)).empty());
  const auto paused = c->events().of("tickPrice").size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(c->events().of("tickPrice").size(), paused) << "ticks paused between the notices";
  ASSERT_FALSE(c->events().wait("error", 1, 2s, code(1102)).empty());
  EXPECT_GE(c->events().wait("tickPrice", paused + 2).size(), paused + 2) << "data kept";

  Blip lost;
  lost.kind = "1101";
  lost.pause = 100ms;
  server->blip(lost);
  ASSERT_FALSE(c->events().wait("error", 1, 2s, code(1101)).empty());
  const auto after = c->events().of("tickPrice").size();
  std::this_thread::sleep_for(testing::kQuiet);
  EXPECT_EQ(c->events().of("tickPrice").size(), after) << "data lost: the stream is gone";

  Blip farm;
  farm.kind = "farm";
  farm.pause = 100ms;
  server->blip(farm);
  EXPECT_FALSE(c->events().wait("error", 1, 2s, code(2103)).empty());
  EXPECT_FALSE(c->events().wait("error", 2, 2s, code(2104)).empty());  // one came at start-up
}

}  // namespace
}  // namespace twssim
