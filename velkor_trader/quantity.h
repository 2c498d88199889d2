// A size, volume or filled quantity: a whole number for most instruments, a decimal
// fraction for those traded in fractions (a crypto coin). Held as an integer mantissa and
// a count of decimal places, so 0.25 stays 0.25 and sums carry no binary noise. Its text
// form is "200" for a whole number and the shortest exact decimal ("0.25") otherwise.
// Integers convert to it implicitly, so `filled_quantity = 200` and `volume != 0` read as
// they did when these fields were plain integers.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "velkor_trader/text_form.h"

namespace velkor_trader {

class Quantity {
 public:
  static constexpr int kMaxScale = 18;

  constexpr Quantity() = default;  // 0
  template <std::integral I>
  constexpr Quantity(I whole) : mantissa_(static_cast<std::int64_t>(whole)) {}  // NOLINT

  // mantissa × 10^-scale; a scale outside 0..kMaxScale is a ValueError.
  static Quantity decimal(std::int64_t mantissa, int scale);
  // "200", "0.25", "-3.5", "1e-4"; anything else is a ValueError naming the text.
  static Quantity parse(std::string_view text);
  // The decimal a double reads as in its shortest form (0.1 gives 0.1, not its binary
  // value); a value that is not finite or needs more than 18 digits is a ValueError.
  static Quantity from_double(double value);

  constexpr std::int64_t mantissa() const { return mantissa_; }
  constexpr int scale() const { return scale_; }
  constexpr bool is_whole() const { return scale_ == 0; }
  // The fraction dropped, towards zero (1.7 gives 1, -3.7 gives -3, 0.5 gives 0).
  Quantity truncated() const;
  std::int64_t whole() const { return truncated().mantissa_; }
  Quantity abs() const { return mantissa_ < 0 ? -*this : *this; }
  // The nearest double.
  double to_double() const;
  explicit operator double() const { return to_double(); }
  // Whether this is a whole multiple of `step`, exactly; false for a step that is not > 0.
  bool is_multiple_of(const Quantity& step) const;
  std::string to_string() const;

  Quantity operator-() const { return decimal(-mantissa_, scale_); }
  // Exact; a result beyond 18 significant digits is a ValueError.
  friend Quantity operator+(const Quantity& a, const Quantity& b);
  friend Quantity operator-(const Quantity& a, const Quantity& b) { return a + -b; }
  Quantity& operator+=(const Quantity& other) { return *this = *this + other; }
  Quantity& operator-=(const Quantity& other) { return *this = *this - other; }
  Quantity& operator++() { return *this += 1; }

  // Values are kept without trailing zeros, so equal values have equal fields.
  friend bool operator==(const Quantity&, const Quantity&) = default;
  friend std::strong_ordering operator<=>(const Quantity& a, const Quantity& b);

 private:
  std::int64_t mantissa_ = 0;
  std::int8_t scale_ = 0;
};

inline std::string to_string(const Quantity& q) {
  return q.to_string();
}

}  // namespace velkor_trader
