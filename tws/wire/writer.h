// Builds outgoing TWS frames: a 4-byte big-endian length, then NUL-terminated fields.
// One Writer is reused for every message, so its buffer stops growing after warm-up and
// writing a field never allocates. Field lists (tws/fields) drive it through operator()
// and max(); see tws/fields/visitor.h for the protocol both Writer and Reader follow. Stable.
#pragma once

#include <cfloat>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tws/wire/decimal.h"
#include "tws/wire/tag_value.h"

namespace tws::wire {

class Writer {
 public:
  static constexpr bool kReading = false;

  // Starts a new frame; drops whatever the previous frame held.
  void begin();
  // Completes the frame's length prefix and returns the whole frame (prefix included),
  // valid until the next begin().
  std::string_view finish();
  // The payload written so far (after the length prefix), for tests and logging.
  std::string_view payload() const;

  void operator()(int v) { put_int(v); }
  void operator()(long v) { put_int(v); }
  void operator()(long long v) { put_int(v); }
  void operator()(double v);
  void operator()(bool v) { put_text(v ? "1" : "0"); }
  void operator()(std::string_view v) { put_text(v); }
  void operator()(const std::string& v) { put_text(v); }
  void operator()(const char* v) { put_text(v); }
  void operator()(const Decimal& v);

  // Values that travel as an empty field when they hold the API's unset marker.
  void max(int v) { v == INT_MAX ? put_text({}) : put_int(v); }
  void max(long v) { v == LONG_MAX || v == INT_MAX ? put_text({}) : put_int(v); }
  void max(long long v) { v == LLONG_MAX || v == INT_MAX ? put_text({}) : put_int(v); }
  void max(double v) { v == DBL_MAX ? put_text({}) : (*this)(v); }
  void max(const Decimal& v) { (*this)(v); }  // unset decimals are always empty
  // A number whose unset marker travels as the number itself ("1.7976931348623157e+308"):
  // fields where an empty text could be taken for 0.
  void max_text(double v) { (*this)(v); }

  // A record that cannot be encoded (a list names an impossible case).
  [[noreturn]] void fail(const char* what) const;

  // A field this side leaves empty (the other side ignores it).
  void skip() { put_text({}); }

  // Counted list: the count, then each element through `each(element)`.
  // Takes const lists too: requests are encoded from the caller's records in place.
  template <class T, class Each>
  void list(const std::vector<T>& items, Each&& each) {
    put_int(static_cast<long long>(items.size()));
    for (auto& item : items) each(item);
  }
  template <class T, class Each>
  void list(std::vector<T>& items, Each&& each) {
    put_int(static_cast<long long>(items.size()));
    for (auto& item : items) each(item);
  }
  // Optional group announced by a flag field; returns whether the group follows.
  template <class T>
  bool present(const std::optional<T>& value) {
    (*this)(value.has_value());
    return value.has_value();
  }
  // "tag=value;tag=value;" text of an option list.
  void tag_values(const std::vector<TagValue>& items);
  // "date time" texts that the records keep apart (lastTradeDateOrContractMonth + time).
  void joined(const std::string& first, const std::string& second);

 private:
  void put_int(long long v);
  void put_text(std::string_view v);
  std::string buf_;
};

}  // namespace tws::wire
