// Orders on a closed market under exchange rules: accepted, held with warning 399 carrying
// the order id and the time of the open, filled once the market opens; plain mode trades at
// all hours with no warning.
#include <gtest/gtest.h>

#include <string>

#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using namespace std::chrono_literals;
using testing::contract;
using testing::Json;
using testing::kQuiet;

// This instant is 04:00 UTC, so New York is still at 23:00 on Saturday. Both exchanges the first
// test uses are closed and next open on Monday the 4th.
constexpr std::int64_t kSunday = 1'798'948'800;              // 2027-01-03 12:00 Hong Kong
constexpr std::int64_t kSecondBeforeUsOpen = 1'799'053'199;  // 2027-01-04 03:59:59 New York

TEST_F(SimTest, AnOrderOnAClosedMarketWaitsWithWarning399ThenWorksAtTheOpen) {
  struct Row {
    tws::Contract contract;
    double quantity;
    const char* text;
  };
  // The text is compared whole: AAPL is routed to SMART yet the warning names NASDAQ.NMS, and each
  // opening time is in the exchange's own zone.
  const Row rows[] = {
      {contract("AAPL", "STK", "SMART", "USD"), 100,
       // AAPL's sessions start with the pre-market at 04:00.
       "Order Message:\nBUY 100 AAPL NASDAQ.NMS\nWarning: your order will not be placed at the "
       "exchange until 2027-01-04 04:00:00 US/Eastern"},
      {contract("1157", "STK", "SEHK", "HKD"), 200,
       "Order Message:\nBUY 200 1157 SEHK\nWarning: your order will not be placed at the "
       "exchange until 2027-01-04 09:30:00 Asia/Hong_Kong"},
  };
  Scenario s;
  s.exchange_rules = true;
  s.replay_start = kSunday;
  // At real speed the waits below use up seconds, while the nearer open, Hong Kong's, is 21.5
  // hours off, so neither order can reach its open.
  s.replay_speed = 1;
  start(std::move(s));
  auto c = connect(1);
  int id = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.contract.symbol);
    c->client().placeOrder(id, row.contract, order("BUY", "MKT", row.quantity));
    // Both orders share the connection, so events are picked by id: errors carry it as "id", order
    // statuses as "orderId".
    const auto warnings =
        c->events().wait("error", 1, 5s, [&](const Json& e) { return e["id"] == id; });
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["code"], 399);
    EXPECT_EQ(warnings[0]["text"], row.text);
    const auto status =
        c->events().wait("orderStatus", 1, 5s, [&](const Json& e) { return e["orderId"] == id; });
    ASSERT_FALSE(status.empty()) << "accepted";
    ++id;
  }
  // A round trip after both orders gives a wrong fill time to arrive before the check that there
  // is none.
  c->client().reqCurrentTime();
  ASSERT_FALSE(c->events().wait("currentTime").empty());
  EXPECT_TRUE(c->events().of("execDetails").empty()) << "nothing fills while closed";
  for (const auto& e : c->events().of("orderStatus")) EXPECT_NE(e["status"], "Inactive");
}

TEST_F(SimTest, AWaitingOrderFillsAtTheOpen) {
  Scenario s;
  s.exchange_rules = true;
  s.replay_start = kSecondBeforeUsOpen;
  s.replay_speed = 20;  // the open comes 50 ms of wall time later
  s.tick_interval = 10ms;
  start(std::move(s));
  auto c = connect(1);
  c->client().placeOrder(1, contract("AAPL", "STK", "SMART", "USD"), order("BUY", "MKT", 100));
  // The warning proves the order arrived before the open, so the execution that follows is that of
  // a held order.
  const auto warning = c->events().wait("error", 1, 5s, [](const Json& e) { return e["id"] == 1; });
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0]["code"], 399);
  const auto fills = c->events().wait("execDetails", 1, 10s);
  ASSERT_EQ(fills.size(), 1u) << "worked at the open";
  EXPECT_EQ(fills[0]["orderId"], 1);
}

// The scenario leaves exchange_rules at its default, at the same instant where the first test's
// orders are held.
TEST_F(SimTest, PlainModeTradesOnASundayWithNoWarning) {
  Scenario s;
  s.replay_start = kSunday;
  start(std::move(s));
  auto c = connect(1);
  c->client().placeOrder(1, contract("AAPL", "STK", "SMART", "USD"), order("BUY", "MKT", 100));
  ASSERT_EQ(c->events().wait("execDetails").size(), 1u);
  // Checked once the fill is in; an error of any code on order 1 fails the test, while those with
  // other ids are ignored.
  for (const auto& e : c->events().of("error")) EXPECT_NE(e["id"], 1) << e;
}

}  // namespace
}  // namespace twssim
