#include "tws/client/pacer.h"

namespace tws {

Pacer::Pacer(int max_per_second, NowFn now) : limit_(0), now_(std::move(now)) {
  set_limit(max_per_second);
}

void Pacer::set_limit(int max_per_second) {
  limit_ = max_per_second > 0 ? max_per_second : 0;
  sent_.assign(static_cast<std::size_t>(limit_), Clock::time_point{});
  next_ = 0;
  used_ = 0;
}

void Pacer::set_window(Clock::duration window) {
  window_ = window;
  set_limit(limit_);
}

Pacer::Clock::duration Pacer::acquire() {
  if (limit_ == 0) return Clock::duration::zero();
  const Clock::time_point now = now_();
  Clock::time_point at = now;
  if (used_ == sent_.size()) {
    // The oldest of the last N sends frees its token one window after it went out.
    const Clock::time_point free_at = sent_[next_] + window_;
    if (free_at > at) at = free_at;
  } else {
    ++used_;
  }
  sent_[next_] = at;
  next_ = (next_ + 1) % sent_.size();
  return at - now;
}

}  // namespace tws
