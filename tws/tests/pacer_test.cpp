// Pacing arithmetic with a hand-moved clock: no test here sleeps.
#include <gtest/gtest.h>

#include "tws/client/pacer.h"

namespace tws {
namespace {

using std::chrono::milliseconds;

struct FakeClock {
  Pacer::Clock::time_point now{std::chrono::hours(1)};
  Pacer::NowFn fn() {
    return [this] { return now; };
  }
};

TEST(Pacer, BurstUpToTheLimitThenWaitsForTheOldestToAge) {
  FakeClock clock;
  Pacer pacer(3, clock.fn());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(pacer.acquire(), Pacer::Clock::duration::zero());
  // The fourth waits until the first is one second old.
  EXPECT_EQ(pacer.acquire(), milliseconds(1000));
  clock.now += milliseconds(400);
  // The fifth is queued behind the fourth: it takes the second send's token (t0 + 1 s).
  EXPECT_EQ(pacer.acquire(), milliseconds(600));
}

TEST(Pacer, AnyOneSecondWindowHoldsAtMostTheLimit) {
  FakeClock clock;
  Pacer pacer(50, clock.fn());
  std::vector<Pacer::Clock::time_point> sent;
  for (int i = 0; i < 500; ++i) {
    clock.now += milliseconds(i % 7 == 0 ? 3 : 0);  // uneven arrivals
    sent.push_back(clock.now + pacer.acquire());
  }
  for (std::size_t i = 50; i < sent.size(); ++i) {
    EXPECT_GE(sent[i] - sent[i - 50], std::chrono::seconds(1)) << i;
    EXPECT_GE(sent[i], sent[i - 1]) << "send times must not go backwards";
  }
}

TEST(Pacer, ZeroTurnsPacingOffAndTokensComeBack) {
  FakeClock clock;
  Pacer pacer(0, clock.fn());
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(pacer.acquire(), Pacer::Clock::duration::zero());
  pacer.set_limit(2);
  pacer.acquire();
  pacer.acquire();
  clock.now += milliseconds(1000);
  EXPECT_EQ(pacer.acquire(), Pacer::Clock::duration::zero());
}

// Tests shorten the window so that paced sends come back quickly; the arithmetic is the
// same with the window in place of the second.
TEST(Pacer, AShorterWindowReturnsTokensSooner) {
  FakeClock clock;
  Pacer pacer(2, clock.fn());
  pacer.set_window(milliseconds(100));
  pacer.acquire();
  pacer.acquire();
  EXPECT_EQ(pacer.acquire(), milliseconds(100));
  clock.now += milliseconds(250);
  EXPECT_EQ(pacer.acquire(), Pacer::Clock::duration::zero());
  EXPECT_EQ(pacer.limit(), 2);
}

}  // namespace
}  // namespace tws
