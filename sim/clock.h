// The simulator's one notion of "now": the wall clock, or a replay clock that starts at a
// chosen instant and runs N times faster, so a demo sees minute bars close within seconds.
// A Clock is immutable after construction and so safe to read from any thread.
#pragma once

#include <chrono>

namespace twssim {

using SysTime = std::chrono::system_clock::time_point;
// The loop's own time: stream due times and latencies, which no clock change moves.
using Steady = std::chrono::steady_clock;

class Clock {
 public:
  // The wall clock.
  Clock();
  // Simulated time starts at `start` and advances `speed` simulated seconds per real second.
  Clock(SysTime start, double speed);

  SysTime now() const;
  double speed() const { return speed_; }
  bool is_replay() const { return replay_; }
  // Real time that passes while the simulated clock advances by `simulated`.
  std::chrono::nanoseconds real_duration(std::chrono::nanoseconds simulated) const;
  // Real time left until the simulated clock reads `when` (zero when already past).
  std::chrono::nanoseconds real_until(SysTime when) const;

 private:
  bool replay_ = false;
  double speed_ = 1.0;
  SysTime start_{};
  std::chrono::steady_clock::time_point anchor_{};
};

}  // namespace twssim
