// The soak, short enough for every CI run: ten securities for a few seconds of wall clock
// (minutes of replayed market) with an order every 100 ms; a loaded machine runs fewer cycles
// in that time, so each run goes on until it has done the work its checks count. Nothing twssim
// reported may be lost or doubled on its way into the framework's tables, and no thread may be left
// over.
#include <gtest/gtest.h>

#include <cstdio>

#include "gateways/ib/brokerlink/tests/soak.h"

namespace brokerlink::soak {
namespace {

using namespace std::chrono_literals;

// Both runs: ten securities, an order every 100 ms, account requests every tenth cycle.
SoakOptions ci_options(std::chrono::milliseconds duration) {
  SoakOptions options;
  options.securities = 10;
  options.duration = duration;
  options.order_every = 100ms;
  options.account_every = 10;
  return options;
}

// What holds after every run: nothing lost or doubled on its way into the framework's tables
// (every execution one deal), no call failed, no thread left over.
void expect_whole(const SoakResult& r) {
  for (const auto& n : r.notes) ADD_FAILURE() << n;
  EXPECT_EQ(r.mismatches, 0);
  EXPECT_EQ(r.failed_calls, 0);
  EXPECT_EQ(r.deals, r.executions);
  EXPECT_EQ(r.threads_end, r.threads_start);
}

TEST(Soak, EveryExecutionIsOneDealAndEveryOrderEndsInItsReportedStatus) {
  SoakOptions options = ci_options(6s);
  // Orders still working at the end would go on filling in this gap.
  options.pause_before_checks = 300ms;
  options.done = [](const SoakResult& r) {
    return r.orders >= 12 && r.cancels >= 3 && r.quotes_read > 0 && r.bars_read > 0;
  };
  const SoakResult r = run_soak(options);
  std::printf("soak: %s\n", summary(r).c_str());
  expect_whole(r);
  // A loaded machine runs fewer steps than the 60 asked for, and then runs longer.
  EXPECT_GE(r.orders, 12) << "the soak placed orders";
  EXPECT_GE(r.cancels, 3);
  // Market orders fill in two executions, marketable limits in at least one.
  EXPECT_GE(r.executions, r.orders / 2);
  EXPECT_EQ(r.repeated_executions, 0);
  EXPECT_EQ(r.repeated_positions, 0) << "the last position list holds each security once";
  EXPECT_GT(r.quotes_read, 0);
  EXPECT_GT(r.bars_read, 0) << "minute bars closed on the replay clock";
}

// The same across nightly resets: twssim drops the gateway every 3.5 s, refuses it, then
// answers 326 for a while; fills of orders sent just before a drop come only with the
// reconciliation. Every execution is still one deal
// (reconciliation reports some again: one deal each all the same), every order ends in the
// status twssim reported last, and threads come back to where they were.
TEST(Soak, AcrossNightlyResetsEveryExecutionIsStillOneDeal) {
  SoakOptions options = ci_options(11s);
  options.reset_every = 3500ms;
  options.reset_down = 500ms;
  options.reset_in_use = 300ms;
  // A slow build (TSan) restores more slowly: the run lasts until two nights have passed.
  options.done = [](const SoakResult& r) {
    return r.resets >= 2 && r.outage_calls > 0 && r.orders >= 12;
  };
  const SoakResult r = run_soak(options);
  std::printf("soak: %s resets=%ld reconciliations=%ld outage_calls=%ld\n", summary(r).c_str(),
              r.resets, r.reconciliations, r.outage_calls);
  expect_whole(r);
  EXPECT_GE(r.resets, 2) << "the run ended before two nights had passed";
  EXPECT_EQ(r.reconciliations, r.resets);
  EXPECT_GT(r.outage_calls, 0) << "calls during the outages failed at once";
  EXPECT_GE(r.orders, 12);
}

}  // namespace
}  // namespace brokerlink::soak
