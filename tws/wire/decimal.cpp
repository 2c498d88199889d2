/*
 * Converts decimal texts and doubles into an integer mantissa with a count of places, and back.
 * Text input goes through try_parse(): parse() turns its false into an exception, and
 * from_double() feeds it the shortest text of the double. Because try_parse() strips trailing
 * fraction zeros, operator== can compare the fields directly and write() can print them as they
 * stand.
 */
#include "tws/wire/decimal.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tws {
namespace {

// Indexed by a scale from 0 to kMaxScale; 10^18 is the largest power of ten that fits in an int64.
constexpr std::int64_t kPow10[] = {1,
                                   10,
                                   100,
                                   1000,
                                   10000,
                                   100000,
                                   1000000,
                                   10000000,
                                   100000000,
                                   1000000000,
                                   10000000000,
                                   100000000000,
                                   1000000000000,
                                   10000000000000,
                                   100000000000000,
                                   1000000000000000,
                                   10000000000000000,
                                   100000000000000000,
                                   1000000000000000000};

__extension__ typedef __int128 Int128;

// Tests the limit before multiplying, since signed overflow is undefined. With acc at
// 922337203685477580, digit 7 gives exactly the int64 maximum and digit 8 is refused, leaving acc
// unchanged.
bool mul_add(std::int64_t& acc, int digit) {
  if (acc > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return false;
  acc = acc * 10 + digit;
  return true;
}

}  // namespace

// When this returns false, `out` keeps its old value.
bool Decimal::try_parse(std::string_view s, Decimal& out) noexcept {
  if (s.empty()) {
    out = Decimal();
    return true;
  }
  std::size_t i = 0;
  bool negative = false;
  if (s[i] == '-' || s[i] == '+') negative = s[i++] == '-';
  std::int64_t mantissa = 0;
  int scale = 0;
  int digits = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    ++digits;
    if (point) {
      // Trailing zeros of a fraction carry no value; drop them instead of overflowing.
      if (c == '0') {
        std::size_t j = i;
        while (j < s.size() && s[j] == '0') ++j;
        // Zeros followed by another digit do count: "1.500" stops at mantissa 15, but "1.005" must
        // become 1005 with scale 3.
        if (j == s.size() || s[j] == 'e' || s[j] == 'E') {
          i = j - 1;
          continue;
        }
      }
      if (!mul_add(mantissa, c - '0') || ++scale > kMaxScale) return false;
    } else if (!mul_add(mantissa, c - '0')) {
      return false;
    }
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    int exponent = 0;
    const char* first = s.data() + i + 1;
    const char* last = s.data() + s.size();
    // from_chars accepts no '+', so it is skipped here, but not before a '-', so that "1e+-5"
    // still fails.
    if (first != last && *first == '+' && (last - first < 2 || first[1] != '-')) ++first;
    auto [ptr, ec] = std::from_chars(first, last, exponent);
    if (ec != std::errc() || ptr != last || exponent > 40 || exponent < -40) return false;
    scale -= exponent;
    i = s.size();
  }
  if (i != s.size()) return false;
  // Reduces to the smallest scale: "1500e-2" arrives as 1500 with scale 2 and leaves as 15 with
  // scale 0.
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  if (mantissa == 0) scale = 0;
  // A negative scale is multiplied out, so "1e3" goes from 1 with scale -3 to 1000 with scale 0.
  while (scale < 0) {
    if (!mul_add(mantissa, 0)) return false;
    ++scale;
  }
  if (scale > kMaxScale) return false;
  out = Decimal(negative ? -mantissa : mantissa, scale);
  return true;
}

Decimal Decimal::parse(std::string_view text) {
  Decimal d;
  if (!try_parse(text, d))
    throw std::invalid_argument("not a decimal number: '" + std::string(text) + "'");
  return d;
}

Decimal Decimal::from_double(double v) {
  if (!std::isfinite(v)) return Decimal();
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
  Decimal d;
  // Finite values outside the mantissa or scale range, such as 1e20 or 1e-20, also end up unset.
  if (ec != std::errc() || !try_parse(std::string_view(buf, ptr - buf), d)) return Decimal();
  return d;
}

double Decimal::to_double() const {
  if (!set_) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(mantissa_) / static_cast<double>(kPow10[scale_]);
}

std::size_t Decimal::write(char* out) const noexcept {
  if (!set_) return 0;
  char digits[24];
  // Negating as unsigned keeps the smallest int64 valid, whose positive counterpart does not fit
  // in the signed type.
  std::uint64_t m = mantissa_ < 0 ? 0 - static_cast<std::uint64_t>(mantissa_)
                                  : static_cast<std::uint64_t>(mantissa_);
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m != 0);
  while (n <= scale_) digits[n++] = '0';  // at least one digit before the point
  std::size_t len = 0;
  if (mantissa_ < 0) out[len++] = '-';
  // Digits were collected lowest first, so they are copied backwards. Mantissa -5 with scale 2 was
  // padded to three digits and comes out as "-0.05".
  for (int k = n - 1; k >= 0; --k) {
    out[len++] = digits[k];
    if (k == scale_ && k != 0) out[len++] = '.';
  }
  return len;
}

std::string Decimal::to_string() const {
  char buf[32];
  return std::string(buf, write(buf));
}

bool operator==(const Decimal& a, const Decimal& b) noexcept {
  if (a.set_ != b.set_) return false;
  return !a.set_ || (a.mantissa_ == b.mantissa_ && a.scale_ == b.scale_);
}

// Unset sorts before every set value, and two unset values are not less than each other.
bool operator<(const Decimal& a, const Decimal& b) noexcept {
  if (!a.set_ || !b.set_) return !a.set_ && b.set_;
  const int scale = a.scale_ > b.scale_ ? a.scale_ : b.scale_;
  // Both sides are brought to the larger scale: 12.7 against 12.65 compares 1270 with 1265. The
  // product stays below 2^123, so 128 bits are enough.
  const Int128 x = static_cast<Int128>(a.mantissa_) * kPow10[scale - a.scale_];
  const Int128 y = static_cast<Int128>(b.mantissa_) * kPow10[scale - b.scale_];
  return x < y;
}

std::ostream& operator<<(std::ostream& os, const Decimal& d) {
  return os << d.to_string();
}

}  // namespace tws
