// Reads the NUL-terminated fields of one frame's payload. Fields are views into the
// frame buffer, so reading numbers never allocates; only string fields copy. A missing
// field or a bad number throws DecodeError, which fails this message and no other. Stable.
#pragma once

#include <cfloat>
#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tws/wire/decimal.h"
#include "tws/wire/decode_error.h"
#include "tws/wire/tag_value.h"

namespace tws::wire {

class Reader {
 public:
  static constexpr bool kReading = true;
  // Counted lists longer than this are treated as garbage rather than allocated.
  static constexpr long long kMaxListLength = 100000;

  explicit Reader(std::string_view payload) : data_(payload) {}

  bool at_end() const { return pos_ >= data_.size(); }
  int fields_read() const { return index_; }
  // The next field, raw. Throws DecodeError when the payload has no more fields.
  // Inline and a plain scan: fields are a few bytes, shorter than a memchr call is worth.
  std::string_view view() {
    if (pos_ >= data_.size()) fail("missing field");
    const char* begin = data_.data() + pos_;
    const char* end = data_.data() + data_.size();
    const char* p = begin;
    while (p != end && *p != '\0') ++p;
    pos_ = static_cast<std::size_t>(p - data_.data()) + (p != end ? 1 : 0);
    ++index_;
    return std::string_view(begin, static_cast<std::size_t>(p - begin));
  }

  long long read_long();      // empty is 0
  int read_int();             // empty is 0; out of int range throws
  double read_double();       // empty is 0
  bool read_bool();           // "0"/"1" (empty is false)
  Decimal read_decimal();     // empty is unset
  int read_int_max();         // empty is INT_MAX
  long long read_long_max();  // empty is LLONG_MAX
  double read_double_max();   // empty is DBL_MAX

  void operator()(int& v) { v = read_int(); }
  void operator()(long& v) { v = static_cast<long>(read_long()); }
  void operator()(long long& v) { v = read_long(); }
  void operator()(double& v) { v = read_double(); }
  void operator()(bool& v) { v = read_bool(); }
  void operator()(std::string& v) { v.assign(view()); }
  void operator()(Decimal& v) { v = read_decimal(); }

  void max(int& v) { v = read_int_max(); }
  void max(long& v) { v = static_cast<long>(read_long_max()); }
  void max(long long& v) { v = read_long_max(); }
  void max(double& v) { v = read_double_max(); }
  void max(Decimal& v) { v = read_decimal(); }

  void skip() { (void)view(); }

  template <class T, class Each>
  void list(std::vector<T>& items, Each&& each) {
    const long long n = read_long();
    // Every element takes at least one field, so a count beyond the bytes left is garbage.
    if (n < 0 || n > kMaxListLength ||
        (n > 0 && static_cast<std::size_t>(n) > data_.size() - pos_)) {
      fail("list length out of range");
    }
    items.clear();
    items.resize(static_cast<std::size_t>(n));
    for (auto& item : items) each(item);
  }
  template <class T>
  bool present(std::optional<T>& value) {
    if (read_bool()) {
      value.emplace();
      return true;
    }
    value.reset();
    return false;
  }
  // "tag=value;tag=value;" text of an option list.
  void tag_values(std::vector<TagValue>& items);
  // Splits "20240315 16:00 US/Eastern" style texts at the first blank (or '-').
  void joined(std::string& first, std::string& second);

  [[noreturn]] void fail(const char* what) const;

 private:
  [[noreturn]] void bad_number(std::string_view field, const char* kind) const;
  std::string_view data_;
  std::size_t pos_ = 0;
  int index_ = 0;
};

}  // namespace tws::wire
