// TWS's nightly restart and its connectivity blips, as a client sees them: a reset drops the
// client, refuses connections, then answers 326, then runs normally while the broker side went
// on; a blip sends its two notices with the streams paused between.
#include <algorithm>
#include <chrono>
#include <memory>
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
  // Each phase is long against a loaded machine's delays, and the test follows the phases by
  // what it sees, not by sleeping through them.
  Reset reset;
  reset.down = 2s;
  reset.in_use = 1500ms;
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
  // Connections are taken again once the refusals end: answered 326, then closed.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::unique_ptr<testing::Connection> in_use;
  while (std::chrono::steady_clock::now() < deadline) {
    in_use = std::make_unique<testing::Connection>(server->port(), 1);
    if (in_use->connected()) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(in_use->connected()) << "still refused after 30 s";
  EXPECT_FALSE(in_use->events().wait("error", 1, 5s, code(326)).empty());
  EXPECT_FALSE(in_use->events().wait("connectionClosed").empty());

  // Then the client id is free again: a connection gets its start-up instead of a 326.
  std::unique_ptr<testing::Connection> back;
  while (std::chrono::steady_clock::now() < deadline) {
    back = std::make_unique<testing::Connection>(server->port(), 1);
    const auto first = back->events().wait("error", 1, 5s, [](const testing::Json& e) {
      return e["code"] == 326 || e["code"] == 2158;
    });
    if (!first.empty() && first[0]["code"] == 2158) break;
    back.reset();
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(back) << "still in use after 30 s";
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
  ASSERT_FALSE(c->events().wait("error", 1, 5s, code(1100)).empty());
  ASSERT_FALSE(c->events().wait("error", 1, 5s, code(1102)).empty());
  // Read from the order of arrival, however late this thread looks.
  std::size_t paused = 0, between = 0;
  bool broken = false;
  for (const auto& e : c->events().events()) {
    if (e["cb"] == "error" && (e["code"] == 1100 || e["code"] == 1102)) broken = e["code"] == 1100;
    if (e["cb"] == "tickPrice") ++(broken ? between : paused);
  }
  EXPECT_GT(paused, 0u);
  EXPECT_EQ(between, 0u) << "ticks paused between the notices";
  const auto so_far = c->events().of("tickPrice").size();
  EXPECT_GE(c->events().wait("tickPrice", so_far + 2).size(), so_far + 2) << "data kept";

  Blip lost;
  lost.kind = "1101";
  lost.pause = 100ms;
  server->blip(lost);
  ASSERT_FALSE(c->events().wait("error", 1, 2s, code(1101)).empty());
  const auto after = c->events().of("tickPrice").size();
  std::this_thread::sleep_for(testing::kQuiet);
  EXPECT_EQ(c->events().of("tickPrice").size(), after) << "data lost: the stream is gone";

  const auto errors = c->events().of("error");  // the start-up's 2104 among them
  const auto farms_ok =
      static_cast<std::size_t>(std::count_if(errors.begin(), errors.end(), code(2104)));
  Blip farm;
  farm.kind = "farm";
  farm.pause = 100ms;
  server->blip(farm);
  EXPECT_FALSE(c->events().wait("error", 1, 2s, code(2103)).empty());
  EXPECT_EQ(c->events().wait("error", farms_ok + 1, 2s, code(2104)).size(), farms_ok + 1);
}

}  // namespace
}  // namespace twssim
