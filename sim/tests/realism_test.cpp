// The realism mode: over many seeds every variation TWS shows turns up, each run keeps the
// reports sound (statuses never go back, every execution gets its commission, a corrected
// execution replaces the one it corrects, an order ends once), and a seed replays.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/realism.h"
#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using namespace std::chrono_literals;
using testing::contract;
using testing::Json;

// The three groups have the same size and stay clear of each other's ids. Adding kFirstFar -
// kFirstLimit, which is 10, turns a limit's id into that of its far partner: 11 goes with 21, 16
// with 26.
constexpr int kMarketOrders = 6;     // ids 1..6 buy at market
constexpr int kFirstLimit = 11;      // ids 11..16 rest inside the spread, then are cancelled
constexpr int kFirstFar = 21;        // ids 21..26 rest far below the market, then are cancelled
constexpr double kInSpread = 99.99;  // the quote stands still at 99.98 / 100.02

class RealismTest : public SimTest {
 protected:
  // Runs one seed: the orders above, every report of them, then the day's executions.
  struct Run {
    std::vector<Json> reports;     // order reports and order errors, in arrival order
    std::vector<Json> executions;  // reqExecutions' answer
  };
  // Each call starts a server of its own and takes it down again, so one test can run many seeds.
  // The reports are split only after the last answer is in, from the complete event log.
  Run run(std::uint64_t seed) {
    Scenario s;
    s.realism = seed;
    s.tick_interval = std::chrono::milliseconds(0);
    s.instruments = Json::parse(
        R"([{"con_id": 265598, "base_price": 100, "volatility": 0, "spread_ticks": 4}])");
    start(std::move(s));
    auto c = connect(1);
    const auto aapl = contract("AAPL", "STK", "SMART", "USD");
    for (int id = 1; id <= kMarketOrders; ++id)
      c->client().placeOrder(id, aapl, order("BUY", "MKT", 100));
    // Each pass handles one order of both limit groups, so the ids go out as 11, 21, 12, 22 and so
    // on, and the cancels follow in the same order.
    for (int id = kFirstLimit; id < kFirstLimit + kMarketOrders; ++id) {
      c->client().placeOrder(id, aapl, order("BUY", "LMT", 100, kInSpread));
      c->client().placeOrder(id + kFirstFar - kFirstLimit, aapl, order("BUY", "LMT", 100, 1.0));
    }
    for (int id = kFirstLimit; id < kFirstLimit + kMarketOrders; ++id) {
      c->client().cancelOrder(id, {});
      c->client().cancelOrder(id + kFirstFar - kFirstLimit, {});
    }
    c->client().reqExecutions(99, tws::ExecutionFilter{});
    c->client().reqCurrentTime();  // answered after everything above
    // Without this wait the log could be read while reports are still coming in. It is an EXPECT
    // because an ASSERT can't be used in a function that returns a value.
    EXPECT_FALSE(c->events().wait("currentTime", 1, 10s).empty());
    Run r;
    bool in_executions = false;
    // Live executions and those of the reqExecutions answer share a callback; request id 99 tells
    // them apart. Commission reports have no request id, so those between the first such execution
    // and execDetailsEnd count as part of the answer. Kept as reports, they would add an order's
    // commission twice.
    for (const auto& e : c->events().events()) {
      const std::string cb = e["cb"];
      if (cb == "execDetails" && e["reqId"] == 99) {
        in_executions = true;
        r.executions.push_back(e);
      } else if (cb == "execDetailsEnd") {
        in_executions = false;
      } else if (cb == "commissionAndFeesReport" && in_executions) {
        continue;
      } else if (cb == "openOrder" || cb == "orderStatus" || cb == "execDetails" ||
                 cb == "commissionAndFeesReport" || (cb == "error" && e["id"].get<int>() > 0)) {
        r.reports.push_back(e);
      }
    }
    server->stop();
    server.reset();
    return r;
  }
};

// Filled and Cancelled share the top rank because both end an order. A status missing from the
// table makes at() throw, which fails the test.
int rank(const std::string& status) {
  static const std::map<std::string, int> ranks = {
      {"PreSubmitted", 0}, {"Submitted", 1}, {"PendingCancel", 2}, {"Filled", 3}, {"Cancelled", 3}};
  return ranks.at(status);
}

// The order id a report is about (commission reports: through their execution).
int order_of(const Json& e, const std::map<std::string, int>& exec_orders) {
  // This throws for an execution id not seen yet, so the caller must enter executions in the map
  // in arrival order.
  if (e["cb"] == "commissionAndFeesReport") return exec_orders.at(e["execId"]);
  return e.contains("orderId") ? e["orderId"].get<int>() : e["id"].get<int>();
}

// Sorts each seed's reports by order, walks them in arrival order to check the rules, and counts
// in seen which variations came up. The counts run across the seeds, since a single run need not
// show them all.
TEST_F(RealismTest, ManySeedsShowEveryVariationAndEveryRunStaysSound) {
  std::map<std::string, int> seen;
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Run r = run(seed);
    std::map<std::string, int> exec_orders;  // exec id -> order id
    std::map<int, std::vector<Json>> by_order;
    for (const auto& e : r.reports) {
      if (e["cb"] == "execDetails") exec_orders[e["execId"]] = e["orderId"];
      by_order[order_of(e, exec_orders)].push_back(e);
    }
    // Three groups of 6 make 18 orders, and each must have at least one report.
    ASSERT_EQ(by_order.size(), 3u * kMarketOrders);
    for (const auto& [id, reports] : by_order) {
      SCOPED_TRACE("order " + std::to_string(id));
      // Starting below the lowest rank lets the first status pass, whichever it is.
      int last = -1, statuses = 0, pending = 0;
      std::string final_status;
      std::set<std::string> execs, commissions;
      double commission = 0;
      Json open_filled;
      bool first_open = true;
      for (const auto& e : reports) {
        if (e["cb"] == "orderStatus") {
          const std::string status = e["status"];
          // Repeats are fine, steps back are not: Submitted (1) after PendingCancel (2) fails,
          // Filled (3) after it passes.
          EXPECT_GE(rank(status), last) << "went back to " << status;
          // Only PreSubmitted raises the count, and the variation is noted at exactly the second
          // one, so a third adds nothing.
          if (status == "PreSubmitted" && ++statuses == 2) ++seen["status twice"];
          if (status == "PendingCancel") ++pending;
          last = rank(status);
          final_status = status;
        } else if (e["cb"] == "openOrder") {
          if (first_open) {
            EXPECT_EQ(e["status"], "PreSubmitted");
          }
          first_open = false;
          // Kept for after the loop, when the order's commissions have been added up. A later
          // Filled report replaces an earlier one.
          if (e["status"] == "Filled") open_filled = e;
        } else if (e["cb"] == "execDetails") {
          execs.insert(e["execId"].get<std::string>());
          // A fill that beats a cancel fills a limit at its price, never one out of reach.
          if (id >= kFirstLimit) {
            EXPECT_DOUBLE_EQ(e["price"].get<double>(), kInSpread);
          }
          // final_status holds the latest status so far, so Filled at this point means the status
          // overtook this execution.
          if (final_status == "Filled") ++seen["status before execution"];
        } else if (e["cb"] == "commissionAndFeesReport") {
          EXPECT_TRUE(execs.count(e["execId"])) << "commission before its execution";
          commissions.insert(e["execId"].get<std::string>());
          // A correction has an execution id and a commission report of its own for the same fill.
          // Adding only the ".01" reports counts each fill once.
          if (e["execId"].get<std::string>().ends_with(".01"))
            commission += e["commission"].get<double>();
        } else if (e["code"] == 10349) {
          // No openOrder may have arrived for this order yet, and the first one has to say
          // PreSubmitted.
          EXPECT_TRUE(first_open) << "10349 comes before PreSubmitted";
          ++seen["10349"];
        } else if (e["code"] == 10148) {
          EXPECT_EQ(e["text"], "OrderId " + std::to_string(id) +
                                   " that needs to be cancelled cannot be cancelled, state: "
                                   "Filled.");
          ++seen["fill beat the cancel"];
        } else if (e["code"] == 202) {
          // The status has to be there already: code 202 ahead of the Cancelled status fails.
          EXPECT_EQ(final_status, "Cancelled");
        } else {
          ADD_FAILURE() << e;
        }
      }
      // Comparing the sets works both ways: no execution lacks a report, and no report lacks an
      // execution.
      EXPECT_EQ(commissions, execs) << "every execution gets its commission report";
      for (const auto& x : execs) {
        if (!x.ends_with(".02")) continue;
        ++seen["corrected execution"];
        // Cutting the last three characters and adding ".01" gives the id of the corrected
        // execution: "abc.02" needs "abc.01".
        EXPECT_TRUE(execs.count(x.substr(0, x.size() - 3) + ".01")) << x;
      }
      // Exactly one PreSubmitted and no Submitted at all means the order went straight on to a
      // later status.
      if (statuses == 1 && !std::any_of(reports.begin(), reports.end(), [](const Json& e) {
            return e["cb"] == "orderStatus" && e["status"] == "Submitted";
          }))
        ++seen["no Submitted"];
      // Only the limits are cancelled, so PendingCancel is looked at for them alone.
      if (id >= kFirstLimit) {
        EXPECT_LE(pending, 2);
        if (pending == 0) ++seen["no PendingCancel"];
      }
      if (final_status == "Filled") {
        // An ASSERT, because the next check reads a field that a null value doesn't have.
        ASSERT_FALSE(open_filled.is_null()) << "openOrder Filled";
        EXPECT_DOUBLE_EQ(open_filled["commission"].get<double>(), commission)
            << "the order state carries the commission";
        // Last but for the 10148 of a cancel that came too late.
        const Json& end =
            reports.back()["cb"] == "error" ? reports[reports.size() - 2] : reports.back();
        EXPECT_EQ(end["cb"], "commissionAndFeesReport") << "the commission report comes last";
      } else {
        EXPECT_EQ(final_status, "Cancelled");
      }
      // Checked apart from the branches above, which would accept a far limit that was filled.
      if (id >= kFirstFar) {
        EXPECT_EQ(final_status, "Cancelled") << "a limit far from the market";
      }
    }
    // Each order is one deal in the day's executions, under its latest execution id.
    std::map<int, std::string> deals;
    // emplace() leaves an existing entry alone and returns false in second, which exposes another
    // execution for the same order.
    for (const auto& x : r.executions) {
      EXPECT_TRUE(deals.emplace(x["orderId"].get<int>(), x["execId"].get<std::string>()).second)
          << "two executions for order " << x["orderId"];
    }
    for (const auto& [id, exec] : deals) {
      EXPECT_TRUE(exec_orders.count(exec)) << exec;
      // The first version may be listed only if its correction was never reported during the run.
      if (exec.ends_with(".01") && exec_orders.count(corrected_exec_id(exec)))
        ADD_FAILURE() << "order " << id << " lists " << exec << " though it was corrected";
    }
  }
  // A variation that never came up has no entry, and the lookup then creates one with 0, which
  // fails the check.
  for (const char* v : {"status twice", "status before execution", "10349", "fill beat the cancel",
                        "corrected execution", "no Submitted", "no PendingCancel"})
    EXPECT_GT(seen[v], 0) << v << " never happened in 24 seeds";
}

TEST_F(RealismTest, ASeedReplays) {
  // Reduces a report to its callback, execution id, order id, status and code, so times and prices
  // don't take part. Missing fields get defaults: a Submitted status of order 11 becomes
  // "orderStatus 11 Submitted0", error 202 for order 12 becomes "error 12 202".
  const auto shape = [](const Run& r) {
    std::vector<std::string> out;
    for (const auto& e : r.reports)
      out.push_back(e["cb"].get<std::string>() + " " + e.value("execId", "") +
                    std::to_string(e.value("orderId", e.value("id", 0))) + " " +
                    e.value("status", "") + std::to_string(e.value("code", 0)));
    return out;
  };
  // The lists are compared in order, so the same reports in another sequence would also count as a
  // difference.
  EXPECT_EQ(shape(run(5)), shape(run(5)));
  EXPECT_NE(shape(run(5)), shape(run(6)));
}

}  // namespace
}  // namespace twssim
