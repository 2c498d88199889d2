// A record shared live between threads: the gateway's callback thread fills an order,
// the balance or the position list while the framework thread reads the same record.
// Live<T> is a handle; copies refer to one record, and every access takes its lock, so
// reads and writes are race-free. Readers get copies, never references into the record.
// A handle always refers to a record: moving one copies the reference, so the source
// still reaches the same record (a handle with no record would crash on first use).
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace velkor_trader {

template <class T>
class Live {
 public:
  Live() : state_(std::make_shared<State>()) {}
  explicit Live(T value) : state_(std::make_shared<State>(std::move(value))) {}
  Live(const Live&) = default;
  Live& operator=(const Live&) = default;
  // Moves are copies of the reference (see above); copying a shared_ptr never throws.
  Live(Live&& other) noexcept : state_(other.state_) {}
  Live& operator=(Live&& other) noexcept {
    state_ = other.state_;
    return *this;
  }

  // A copy of the record as it is now.
  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  void set(T value) {
    std::lock_guard lock(state_->mutex);
    state_->value = std::move(value);
  }

  // Changes the record in one locked step: `change(T&)`; its result is returned by value.
  template <class Change>
  auto update(Change&& change) -> std::remove_cvref_t<std::invoke_result_t<Change&, T&>> {
    std::lock_guard lock(state_->mutex);
    return change(state_->value);
  }

  // Reads several fields consistently: `look(const T&)`; its result is returned by value.
  template <class Look>
  auto read(Look&& look) const -> std::remove_cvref_t<std::invoke_result_t<Look&, const T&>> {
    std::lock_guard lock(state_->mutex);
    return look(std::as_const(state_->value));
  }

  // Whether both handles refer to the same record (not whether the values are equal).
  bool same_record(const Live& other) const { return state_ == other.state_; }

 private:
  struct State {
    State() = default;
    explicit State(T v) : value(std::move(v)) {}
    std::mutex mutex;
    T value{};
  };
  std::shared_ptr<State> state_;
};

template <class T>
Live<T> make_live(T value) {
  return Live<T>(std::move(value));
}

}  // namespace velkor_trader
