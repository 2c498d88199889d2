// How a record crosses threads without a lock when one thread replaces it at the pace of a
// market-data feed. Such a record splits into a part that stays the same under its key (the
// security, with its strings), written under the map's lock, and a small trivially copyable
// rest that a writer replaces with plain stores and readers copy under a sequence count.
// A value type opts in by specialising Publication (records.h does so for Quote and
// OrderBook); every other value is stored whole under the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

namespace velkor_trader {

// Specialisations give: `Fixed`, `Moving` (trivially copyable), `fixed(v)`, `moving(v)` and
// `join(fixed, moving)`, with join(fixed(v), moving(v)) == v; and may give `read_interval`.
template <class V>
struct Publication {
  static constexpr bool split = false;
};

// Read pacing, a policy of the published value. Each copy of the writer's cell pulls its
// cache line away from the writer, who then stalls taking it back (about 100 ns): a reader
// copying in a tight loop would cut a feed's pace by more than half. So readers copy the
// writer's cell at most once per interval, into a snapshot of their own; within it, every
// reader is served that snapshot (never older than the interval) and nobody waits. A
// specialisation sets its own `read_interval`; 0 copies on every read.
inline constexpr std::chrono::nanoseconds kDefaultReadInterval{5'000};

template <class P>
constexpr std::chrono::nanoseconds read_interval_of() {
  if constexpr (requires { P::read_interval; }) {
    return P::read_interval;
  } else {
    return kDefaultReadInterval;
  }
}

// A trivially copyable value that one writer replaces and readers copy without a lock. The
// count is odd while a write is under way; a reader that sees it odd, or changed after its
// copy, copies again. Every shared word is an atomic, so readers and the writer never race.
template <class T>
class SeqCell {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;

 public:
  // One writer at a time.
  void store(const T& value) {
    std::uint64_t words[kWords] = {};
    std::memcpy(words, &value, sizeof(T));
    const std::uint64_t s = seq_.load(std::memory_order_relaxed);
    seq_.store(s + 1, std::memory_order_relaxed);
    // Release on each word rather than a fence (which ThreadSanitizer cannot follow): no
    // word is seen before the odd count. On x86 these are plain stores all the same.
    each_word([&](std::size_t i) { words_[i].store(words[i], std::memory_order_release); });
    seq_.store(s + 2, std::memory_order_release);
  }

  T load() const {
    std::uint64_t words[kWords];
    for (;;) {
      const std::uint64_t s = seq_.load(std::memory_order_acquire);
      if (s & 1) continue;
      // Acquire on each word: the count read after them cannot be older than they are.
      each_word([&](std::size_t i) { words[i] = words_[i].load(std::memory_order_acquire); });
      if (seq_.load(std::memory_order_relaxed) == s) break;
    }
    T value;
    std::memcpy(&value, words, sizeof(T));
    return value;
  }

 private:
  // Unrolled: a handful of words, on the path of every tick.
  template <class Fn>
  static void each_word(Fn&& fn) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (fn(I), ...);
    }
    (std::make_index_sequence<kWords>{});
  }

  // Its own cache line: readers that copy it pull no neighbour's line away from the writer.
  alignas(64) std::atomic<std::uint64_t> seq_{0};
  std::atomic<std::uint64_t> words_[kWords] = {};
};

// The readers' side of a SeqCell under read pacing: readers share one snapshot, refreshed
// from the writer's cell by whichever reader finds it older than the interval (one at a
// time; the others are served the snapshot meanwhile).
template <class T>
class PacedSnapshot {
  using Clock = std::chrono::steady_clock;

 public:
  T read(const SeqCell<T>& source, std::chrono::nanoseconds interval) const {
    const auto now = Clock::now().time_since_epoch().count();
    const auto taken = taken_at_.load(std::memory_order_acquire);
    const auto limit = std::chrono::duration_cast<Clock::duration>(interval).count();
    if (taken != kNever && now - taken < limit) return copy_.load();
    bool idle = false;
    if (!refreshing_.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
      // Another reader is copying the source now: the snapshot is at most this old. With
      // none yet, that reader's copy is a store away (served so, no reader goes backwards).
      if (taken == kNever) {
        while (refreshing_.load(std::memory_order_acquire)) {
        }
      }
      return copy_.load();
    }
    const T fresh = source.load();
    copy_.store(fresh);
    taken_at_.store(now, std::memory_order_release);
    refreshing_.store(false, std::memory_order_release);
    return fresh;
  }

  // A value put under the map's lock replaces the snapshot's source wholesale: the next
  // read copies it.
  void invalidate() { taken_at_.store(kNever, std::memory_order_release); }

 private:
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
  mutable SeqCell<T> copy_;
  mutable std::atomic<Clock::rep> taken_at_{kNever};
  mutable std::atomic<bool> refreshing_{false};
};

}  // namespace velkor_trader
