// A map whose lookup waits: one thread puts a value under a key, another waits up to a
// time-out for the key to appear. This is how answers cross from the callback thread to
// the framework thread. Keys keep their insertion order; iteration is over a snapshot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velkor_trader {

template <class K, class V, class Hash = std::hash<K>>
class BlockingDict {
 public:
  BlockingDict() = default;
  BlockingDict(const BlockingDict&) = delete;
  BlockingDict& operator=(const BlockingDict&) = delete;

  // Stores or replaces the value; a new key goes to the end of the key order.
  void put(const K& key, V value) {
    {
      std::lock_guard lock(mutex_);
      auto [it, inserted] = values_.insert_or_assign(key, std::move(value));
      if (inserted) order_.push_back(key);
    }
    arrived_.notify_all();
  }

  // The value once the key is present, waiting at most `timeout`; empty if it never came.
  template <class Rep, class Period>
  std::optional<V> get(const K& key, std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    auto present = [&] { return values_.find(key) != values_.end(); };
    if (!arrived_.wait_for(lock, timeout, present)) return std::nullopt;
    return values_.find(key)->second;
  }

  // As above, with `default_item` when the key did not arrive in time.
  template <class Rep, class Period>
  V get(const K& key, std::chrono::duration<Rep, Period> timeout, V default_item) const {
    auto value = get(key, timeout);
    return value ? std::move(*value) : std::move(default_item);
  }

  // The value if present now, without waiting.
  std::optional<V> try_get(const K& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

  bool contains(const K& key) const {
    std::lock_guard lock(mutex_);
    return values_.find(key) != values_.end();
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

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::unordered_map<K, V, Hash> values_;
  std::vector<K> order_;
};

}  // namespace velkor_trader
