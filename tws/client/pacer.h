// Keeps outgoing messages at or under N per second, as TWS disconnects faster clients.
// A token bucket of N tokens where each token returns exactly one second after it was
// spent: so any one-second window holds at most N sends. The clock is injectable so
// tests check the arithmetic without sleeping.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace tws {

class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;

  explicit Pacer(
      int max_per_second = 50, NowFn now = [] { return Clock::now(); });

  // 0 turns pacing off. Forgets earlier sends.
  void set_limit(int max_per_second);
  int limit() const { return limit_; }
  // The span a token stays spent (one second against TWS; tests shorten it so that a
  // paced send comes back quickly). Forgets earlier sends.
  void set_window(Clock::duration window);
  // Reserves the next send slot and returns how long the caller must wait before it
  // sends (zero when a token is free now).
  Clock::duration acquire();

 private:
  int limit_;
  NowFn now_;
  Clock::duration window_ = std::chrono::seconds(1);
  std::vector<Clock::time_point> sent_;  // ring of the last `limit_` send times
  std::size_t next_ = 0;
  std::size_t used_ = 0;
};

}  // namespace tws
