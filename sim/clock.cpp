/*
 * Gives the current time and converts simulated spans to real waiting time. A replay clock scales
 * the steady time passed since its construction, so changes to the system clock do not disturb it;
 * the wall clock keeps speed 1, and the same conversions serve both.
 */
#include "sim/clock.h"

#include <stdexcept>

namespace twssim {

Clock::Clock() = default;

Clock::Clock(SysTime start, double speed)
    : replay_(true), speed_(speed), start_(start), anchor_(std::chrono::steady_clock::now()) {
  // Written as a negation so that NaN is refused too.
  if (!(speed > 0)) throw std::invalid_argument("replay speed must be greater than 0");
}

SysTime Clock::now() const {
  if (!replay_) return std::chrono::system_clock::now();
  const auto real = std::chrono::steady_clock::now() - anchor_;
  const auto simulated = std::chrono::duration<double, std::nano>(real) * speed_;
  return start_ + std::chrono::duration_cast<SysTime::duration>(simulated);
}

std::chrono::nanoseconds Clock::real_duration(std::chrono::nanoseconds simulated) const {
  // At speed 10, a simulated 5 seconds last 500 ms.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double, std::nano>(simulated) / speed_);
}

std::chrono::nanoseconds Clock::real_until(SysTime when) const {
  const auto left = when - now();
  if (left <= SysTime::duration::zero()) return std::chrono::nanoseconds::zero();
  return real_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
}

}  // namespace twssim
