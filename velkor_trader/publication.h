// How a record crosses threads without a lock when one thread replaces it at the pace of a
// market-data feed. Such a record splits into a part that stays the same under its key (the
// security, with its strings), written under the map's lock, and a small trivially copyable
// rest that a writer replaces with plain stores and readers copy under a sequence count.
// A value type opts in by specialising Publication (records.h does so for Quote and
// OrderBook); every other value is stored whole under the lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace velkor_trader {

// Specialisations give: `Fixed`, `Moving` (trivially copyable), `fixed(v)`, `moving(v)` and
// `join(fixed, moving)`, with join(fixed(v), moving(v)) == v.
template <class V>
struct Publication {
  static constexpr bool split = false;
};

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

}  // namespace velkor_trader
