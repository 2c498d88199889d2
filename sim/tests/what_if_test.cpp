// What-if orders: answered with one openOrder carrying the margin and commission figures,
// and never traded (no status, no execution, no position, the account unchanged).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using namespace std::chrono_literals;
using testing::contract;
using testing::Json;

TEST_F(SimTest, AWhatIfOrderReportsMarginsAndCommissionAndNeverTrades) {
  start_fast();
  auto c = connect(1);
  const auto aapl = contract("AAPL", "STK", "SMART", "USD");
  // Something held already, so the "before" figures are not all zero.
  c->client().placeOrder(1, aapl, order("BUY", "MKT", 50));
  ASSERT_FALSE(c->events().wait("commissionAndFeesReport").empty());
  auto what_if = order("BUY", "MKT", 100);
  what_if.whatIf = true;
  c->client().placeOrder(2, aapl, what_if);
  c->client().reqPositions();
  c->client().reqExecutions(7, tws::ExecutionFilter{});
  ASSERT_FALSE(c->events().wait("execDetailsEnd").empty());
  ASSERT_FALSE(c->events().wait("positionEnd").empty());

  std::vector<Json> about_2;
  for (const auto& e : c->events().events())
    if (e.value("orderId", 0) == 2 || e.value("id", 0) == 2) about_2.push_back(e);
  ASSERT_EQ(about_2.size(), 1u) << "one openOrder, no status, no execution, no error";
  const Json& o = about_2[0];
  EXPECT_EQ(o["cb"], "openOrder");
  EXPECT_TRUE(o["whatIf"].get<bool>());
  const double init_before = o["initMarginBefore"], init_change = o["initMarginChange"];
  const double maint_before = o["maintMarginBefore"], maint_change = o["maintMarginChange"];
  EXPECT_GT(init_before, 0);
  EXPECT_GT(maint_before, 0);
  // 25% of the notional of 100 more shares, whatever the price (the held 50 give the scale).
  EXPECT_NEAR(init_change, init_before * 2, init_before * 0.1);
  EXPECT_NEAR(o["initMarginAfter"].get<double>(), init_before + init_change, 0.02);
  EXPECT_NEAR(o["maintMarginAfter"].get<double>(), maint_before + maint_change, 0.02);
  EXPECT_GT(o["equityWithLoanBefore"].get<double>(), 0);
  EXPECT_LT(o["equityWithLoanChange"].get<double>(), 0) << "the commission and the spread";
  EXPECT_GE(o["commission"].get<double>(), 1.0) << "the minimum";
  EXPECT_EQ(o["minCommission"], o["commission"]);
  EXPECT_EQ(o["maxCommission"], o["commission"]);

  const auto positions = c->events().of("position");
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["position"], "50") << "the what-if order added nothing";
  const auto executions = c->events().of("execDetails");
  EXPECT_EQ(std::count_if(executions.begin(), executions.end(),
                          [](const Json& e) { return e["orderId"] == 2; }),
            0);
  c->client().reqOpenOrders();
  ASSERT_FALSE(c->events().wait("openOrderEnd").empty());
  const auto open = c->events().of("openOrder");
  EXPECT_EQ(
      std::count_if(open.begin(), open.end(), [](const Json& e) { return e["orderId"] == 2; }), 1)
      << "not listed as a working order";
}

// A limit far from the market previews the fill at the market, not at its own price: buying
// at 1 or selling at 100000 shows no equity gained, only its commission and the spread lost.
TEST_F(SimTest, AWhatIfLimitFarFromTheMarketShowsNoGain) {
  start_fast();
  auto c = connect(1);
  const auto aapl = contract("AAPL", "STK", "SMART", "USD");
  const struct {
    const char* action;
    double limit;
  } cases[] = {{"BUY", 1.0}, {"SELL", 100000.0}};
  int id = 1;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.action) + " at " + std::to_string(k.limit));
    auto what_if = order(k.action, "LMT", 100, k.limit);
    what_if.whatIf = true;
    c->client().placeOrder(id, aapl, what_if);
    const auto open =
        c->events().wait("openOrder", 1, 5s, [&](const Json& e) { return e["orderId"] == id; });
    ASSERT_EQ(open.size(), 1u);
    const double change = open[0]["equityWithLoanChange"];
    const double commission = open[0]["commission"];
    EXPECT_LT(change, 0) << "nothing gained";
    // 100 shares of a stock near 190: the spread costs cents a share, not dollars.
    EXPECT_GT(change, -commission - 100.0);
    ++id;
  }
}

}  // namespace
}  // namespace twssim
