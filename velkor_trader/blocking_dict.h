// A map whose lookup waits: one thread puts a value under a key, another waits up to a
// time-out for the key to appear. This is how answers cross from the callback thread to
// the framework thread. Keys keep their insertion order; iteration is over a snapshot.
//
// Values that split for publication (publication.h) live in a slot per key: the writer of
// a key that is already present replaces its moving part through a Publisher, with no lock,
// no lookup and no wake-up (waits are for a key's arrival only), and a reader always gets a
// value that was put whole. Every other value is stored whole under the lock.
//
// Reads of a split value are paced by the value's own policy (publication.h): within its
// interval, readers are served a snapshot of their own instead of pulling the writer's
// cache line, so a polling reader neither waits nor slows the feed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velkor_trader/publication.h"

namespace velkor_trader {

template <class K, class V, class Hash = std::hash<K>>
class BlockingDict {
  using P = Publication<V>;
  static constexpr bool kSplit = P::split;

  template <bool Split, class = void>
  struct SlotOf {
    using type = V;
  };
  template <class Unused>
  struct SlotOf<true, Unused> {
    struct type {
      SeqCell<typename P::Moving> moving;
      typename P::Fixed fixed{};  // guarded by mutex_
      bool present = false;       // guarded by mutex_; a Publisher makes a slot before its put
      PacedSnapshot<typename P::Moving> snapshot;  // readers only, but for put()
    };
  };
  using Slot = typename SlotOf<kSplit>::type;

 public:
  BlockingDict() = default;
  BlockingDict(const BlockingDict&) = delete;
  BlockingDict& operator=(const BlockingDict&) = delete;

  // Stores or replaces the value; a new key goes to the end of the key order.
  void put(const K& key, V value) {
    bool arrived = false;
    {
      std::lock_guard lock(mutex_);
      if constexpr (kSplit) {
        Slot& slot = values_[key];
        slot.fixed = P::fixed(value);
        slot.moving.store(P::moving(value));
        slot.snapshot.invalidate();
        arrived = !slot.present;
        slot.present = true;
      } else {
        arrived = values_.insert_or_assign(key, std::move(value)).second;
      }
      if (arrived) order_.push_back(key);
    }
    if (arrived) arrived_.notify_all();
  }

  // The value once the key is present, waiting at most `timeout`; empty if it never came.
  template <class Rep, class Period>
  std::optional<V> get(const K& key, std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    const Slot* slot = nullptr;
    auto present = [&] { return (slot = find_present(key)) != nullptr; };
    if (!arrived_.wait_for(lock, timeout, present)) return std::nullopt;
    return read(*slot, lock);
  }

  // As above, with `default_item` when the key did not arrive in time.
  template <class Rep, class Period>
  V get(const K& key, std::chrono::duration<Rep, Period> timeout, V default_item) const {
    auto value = get(key, timeout);
    return value ? std::move(*value) : std::move(default_item);
  }

  // The value if present now, without waiting.
  std::optional<V> try_get(const K& key) const {
    std::unique_lock lock(mutex_);
    const Slot* slot = find_present(key);
    if (slot == nullptr) return std::nullopt;
    return read(*slot, lock);
  }

  bool contains(const K& key) const {
    std::lock_guard lock(mutex_);
    return find_present(key) != nullptr;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
  }

  // The keys present now, in insertion order; keys put later are not in it.
  std::vector<K> keys() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

  // The writer's handle on one key of a map of split values. While a key has a handle, its
  // values come from one thread at a time through that handle, and no other put on the key
  // runs meanwhile; readers may read at any time. The handle's first put goes under the
  // lock (it stores the fixed part and may wake waiters); every later one is plain stores
  // of the moving part, so all values put through a handle share its first one's fixed part.
  class Publisher {
   public:
    Publisher() = default;
    void put(const V& value) {
      if (stored_) [[likely]] {
        slot_->moving.store(P::moving(value));
      } else {
        dict_->put(key_, value);
        stored_ = true;
      }
    }

   private:
    friend class BlockingDict;
    Publisher(BlockingDict* dict, const K& key, Slot* slot) : dict_(dict), key_(key), slot_(slot) {}
    BlockingDict* dict_ = nullptr;
    K key_{};
    Slot* slot_ = nullptr;
    bool stored_ = false;  // the fixed part is in the slot
  };

  // Makes the key's slot (not yet present) if it has none; the slot lives as long as the map.
  Publisher publisher(const K& key) requires kSplit {
    std::lock_guard lock(mutex_);
    Slot& slot = values_[key];
    return Publisher(this, key, &slot);
  }

 private:
  const Slot* find_present(const K& key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) return nullptr;
    if constexpr (kSplit) {
      if (!it->second.present) return nullptr;
    }
    return &it->second;
  }

  // Called under the lock, which it may let go. The fixed part is copied under it; the slot
  // itself lives as long as the map, and its moving part is always one whole put, so the
  // snapshot and the copy of the moving part need no lock.
  static V read(const Slot& slot, std::unique_lock<std::mutex>& lock) {
    if constexpr (kSplit) {
      typename P::Fixed fixed = slot.fixed;
      lock.unlock();
      constexpr auto interval = read_interval_of<P>();
      if constexpr (interval.count() == 0) {
        return P::join(std::move(fixed), slot.moving.load());
      } else {
        return P::join(std::move(fixed), slot.snapshot.read(slot.moving, interval));
      }
    } else {
      return slot;
    }
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::unordered_map<K, Slot, Hash> values_;
  std::vector<K> order_;
};

}  // namespace velkor_trader
