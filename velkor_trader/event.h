// A flag that one thread sets and another clears and waits on with a time-out: the
// completion signal of every request the gateway sends. A set event stays set until
// cleared, so a completion that arrives before the wait begins is not lost. An event is
// not movable: tables keep events in node-based maps (built with try_emplace).
// Setting a set event only reads its flag: a feed sets its events on every tick.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velkor_trader {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void set() {
    // Already set: nobody waits, and a clear() that comes later wins either way.
    if (!flag_.load(std::memory_order_acquire)) raise();
  }
  void clear();
  bool is_set() const;

  // Waits until set or until `timeout` passes; returns whether the event is set.
  template <class Rep, class Period>
  bool wait(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [this] { return flag_.load(std::memory_order_relaxed); });
  }

  // Waits without a time-out.
  void wait() const;

 private:
  void raise();
  // Changed only under mutex_; read without it only by set().
  std::atomic<bool> flag_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
};

}  // namespace velkor_trader
