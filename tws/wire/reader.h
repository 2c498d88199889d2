// Reads the NUL-terminated fields of one frame's payload. Fields are views into the
// frame buffer, so reading numbers never allocates; string fields are assigned into the
// record's strings (whose capacity is reused). A missing field or a bad number throws
// DecodeError, which fails this message and no other. Stable.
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
#include "tws/wire/short_decimal.h"
#include "tws/wire/tag_value.h"

namespace tws::wire {

// List elements of decoded records, kept (with their strings' capacity) for the next message
// of their kind, so that lists whose lengths vary from message to message decode without
// allocating. Only ListParker puts elements here, after shedding big strings, so what the
// spares hold stays bounded whatever a peer sends: at most kMaxSpareElements elements per
// type and thread, none holding a string buffer over kKeptCapacity.
inline constexpr std::size_t kMaxSpareElements = 4096;
inline constexpr std::size_t kKeptCapacity = 256;
template <class T>
std::vector<T>& spare_elements() {
  static thread_local std::vector<T> spare;
  return spare;
}

// Appends one fresh element, a spare one when there is one.
template <class T>
T& append_reusing(std::vector<T>& items) {
  static const T kFresh{};
  std::vector<T>& spare = spare_elements<T>();
  if (spare.empty()) return items.emplace_back();
  items.push_back(std::move(spare.back()));
  spare.pop_back();
  return items.back() = kFresh;
}

// Gives `items` exactly `count` fresh elements: the ones already there are reset by copying
// a fresh element (which keeps their capacity), missing ones come from the spares.
template <class T>
void resize_reusing(std::vector<T>& items, std::size_t count) {
  static const T kFresh{};
  if (items.size() > count) items.resize(count);
  for (auto& item : items) item = kFresh;
  while (items.size() < count) append_reusing(items);
}

// Gets a decoded record ready to be reset: walks its field list like a Reader would (the
// same branches, as the record holds what was read), releases every string buffer over
// kKeptCapacity, and hands list elements to the spares. The record then keeps only small
// buffers, which the next message of its kind reuses.
struct ListParker {
  static constexpr bool kReading = true;
  template <class T>
  void operator()(T&) {}
  void operator()(std::string& s) { shed(s); }
  template <class T>
  void max(T&) {}
  template <class T>
  void max_text(T&) {}
  void skip() {}
  void fail(const char*) {}
  template <class T, class Each>
  void list(std::vector<T>& items, Each&& each) {
    std::vector<T>& spare = spare_elements<T>();
    for (auto& item : items) {
      each(item);  // sheds the element's big strings
      if (spare.size() < kMaxSpareElements) spare.push_back(std::move(item));
    }
    items.clear();
    if (items.capacity() > kMaxSpareElements) std::vector<T>().swap(items);
  }
  template <class T>
  bool present(std::optional<T>& value) {
    return value.has_value();
  }
  void tag_values(std::vector<TagValue>& items) {
    list(items, [](TagValue& tv) {
      shed(tv.tag);
      shed(tv.value);
    });
  }
  void joined(std::string& a, std::string& b) {
    shed(a);
    shed(b);
  }
  static void shed(std::string& s) {
    if (s.capacity() > kKeptCapacity) std::string().swap(s);
  }
};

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

  // Inline fast paths for the texts TWS sends (short decimal digits); anything else takes
  // the checked out-of-line path, which also produces the errors.
  long long read_long() {  // empty is 0
    const std::string_view f = view();
    long long v;
    return fast_long(f, v) ? v : read_long_slow(f);
  }
  int read_int() {  // empty is 0; out of int range throws
    const long long v = read_long();
    if (v < INT_MIN || v > INT_MAX) out_of_int_range();
    return static_cast<int>(v);
  }
  double read_double() {  // empty is 0
    const std::string_view f = view();
    double v;
    return fast_double(f, v) ? v : read_double_slow(f, 0.0);
  }
  bool read_bool() {  // "0"/"1" (empty is false)
    const std::string_view f = view();
    if (f.size() == 1 && (f[0] == '0' || f[0] == '1')) return f[0] == '1';
    return read_bool_slow(f);
  }
  Decimal read_decimal() {  // empty is unset
    const std::string_view f = view();
    long long v;
    // Whole sizes ("100") are the common case; at most 18 digits cannot be the unset marker.
    if (!f.empty() && fast_long(f, v)) return Decimal::from_int(v);
    return read_decimal_slow(f);
  }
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
  // The unset number's text or, from clients that write it so, an empty field: both unset.
  void max_text(double& v) { v = read_double_max(); }

  void skip() { (void)view(); }

  template <class T, class Each>
  void list(std::vector<T>& items, Each&& each) {
    const long long n = read_long();
    // Every element takes at least one field, so a count beyond the bytes left is garbage.
    if (n < 0 || n > kMaxListLength ||
        (n > 0 && static_cast<std::size_t>(n) > data_.size() - pos_)) {
      fail("list length out of range");
    }
    resize_reusing(items, static_cast<std::size_t>(n));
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
  // What the fast readers share: empty reads as 0; otherwise an optional '-' and then 1 to
  // `kMost` characters, which `body(first, end, negative)` reads into `v` (false: left to
  // the full parser).
  template <int kMost, class T, class Body>
  [[gnu::always_inline]] static bool fast_number(std::string_view f, T& v, Body body) {
    const char* p = f.data();
    const char* end = p + f.size();
    if (p == end) {
      v = 0;
      return true;
    }
    const bool negative = *p == '-';
    p += negative ? 1 : 0;
    if (p == end || end - p > kMost) return false;
    return body(p, end, negative);
  }
  // An optional '-' and 1 to 18 digits: cannot overflow. Empty reads as 0.
  static bool fast_long(std::string_view f, long long& v) {
    return fast_number<18>(
        f, v, [&](const char* p, const char* end, bool negative) __attribute__((always_inline)) {
          unsigned long long u = 0;
          for (; p != end; ++p) {
            const unsigned d = static_cast<unsigned>(*p) - '0';
            if (d > 9) return false;
            u = u * 10 + d;
          }
          v = negative ? -static_cast<long long>(u) : static_cast<long long>(u);
          return true;
        });
  }
  // Prices arrive as short decimals ("187.25"), which short_decimal_value() reads exactly.
  // Empty reads as 0.
  static bool fast_double(std::string_view f, double& v) {
    return fast_number<16>(
        f, v, [&](const char* p, const char* end, bool negative) __attribute__((always_inline)) {
          unsigned long long digits = 0;
          int places = -1;
          for (; p != end; ++p) {
            const unsigned d = static_cast<unsigned>(*p) - '0';
            if (d <= 9) {
              digits = digits * 10 + d;
              places += places >= 0 ? 1 : 0;
            } else if (*p == '.' && places < 0) {
              places = 0;
            } else {
              return false;
            }
          }
          // "." alone, or 16 digits without a point, are for the full parser.
          const std::size_t count = f.size() - (negative ? 1 : 0) - (places >= 0 ? 1 : 0);
          if (count == 0 || count > static_cast<std::size_t>(kMaxShortDecimalDigits)) return false;
          v = short_decimal_value(digits, places, negative);
          return true;
        });
  }

  long long read_long_slow(std::string_view f) const;
  double read_double_slow(std::string_view f, double empty) const;
  bool read_bool_slow(std::string_view f) const;
  Decimal read_decimal_slow(std::string_view f) const;
  [[noreturn]] void out_of_int_range() const;
  [[noreturn]] void bad_number(std::string_view field, const char* kind) const;
  std::string_view data_;
  std::size_t pos_ = 0;
  int index_ = 0;
};

}  // namespace tws::wire
