/*
 * Holds the parts of Event that always take the mutex.
 */
#include "velkor_trader/event.h"

namespace velkor_trader {

void Event::raise() {
  {
    // Storing under the mutex keeps the change from slipping between a waiter's check and its
    // sleep, where the notification would be lost.
    std::lock_guard lock(mutex_);
    flag_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void Event::clear() {
  std::lock_guard lock(mutex_);
  flag_.store(false, std::memory_order_relaxed);
}

bool Event::is_set() const {
  std::lock_guard lock(mutex_);
  return flag_.load(std::memory_order_relaxed);
}

void Event::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return flag_.load(std::memory_order_relaxed); });
}

}  // namespace velkor_trader
