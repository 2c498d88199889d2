// Decimal quantity of the TWS protocol (sizes, volumes, order quantities). Held as an
// integer mantissa and a count of decimal places, so texts such as "100", "0.5" and
// "12.7" survive a round trip exactly; a distinct unset value stands for "no value". Stable.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace tws {

class Decimal {
 public:
  static constexpr int kMaxScale = 18;

  constexpr Decimal() = default;  // unset
  static constexpr Decimal from_int(std::int64_t v) { return Decimal(v, 0); }
  // Nearest decimal to `v` in shortest round-trip form; NaN and infinities give unset.
  static Decimal from_double(double v);
  // Parses "-12.50", "100", "1e3"; throws std::invalid_argument on anything else.
  // An empty text is unset.
  static Decimal parse(std::string_view text);
  // Non-throwing parse; false when `text` is not a decimal number.
  static bool try_parse(std::string_view text, Decimal& out) noexcept;

  static constexpr Decimal unset() { return Decimal(); }
  constexpr bool is_set() const { return set_; }
  constexpr std::int64_t mantissa() const { return mantissa_; }
  constexpr int scale() const { return scale_; }

  double to_double() const;  // unset gives NaN
  // Canonical text without trailing zeros ("12.7", "100"); empty when unset.
  std::string to_string() const;
  // Writes the canonical text into `out` (at least 24 bytes); returns the length.
  std::size_t write(char* out) const noexcept;

  friend bool operator==(const Decimal& a, const Decimal& b) noexcept;
  friend bool operator<(const Decimal& a, const Decimal& b) noexcept;

 private:
  constexpr Decimal(std::int64_t m, int s)
      : mantissa_(m), scale_(static_cast<std::int8_t>(s)), set_(true) {}
  std::int64_t mantissa_ = 0;
  std::int8_t scale_ = 0;
  bool set_ = false;
};

// The broker API's name for the unset quantity.
inline constexpr Decimal UNSET_DECIMAL = Decimal::unset();

inline std::string decimalToString(const Decimal& d) {
  return d.to_string();
}
std::ostream& operator<<(std::ostream& os, const Decimal& d);

}  // namespace tws
