/*
 * Does exact decimal arithmetic on an integer mantissa and a count of decimal places. Text is read
 * into a 128-bit mantissa, and addition and comparison bring both operands to one scale in that
 * width. Results return through narrow, which checks the 64-bit range, and then decimal, which
 * drops trailing zeros. That single form per value is what the defaulted equality in the header
 * relies on.
 */
#include "velkor_trader/quantity.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace velkor_trader {
namespace {

__extension__ typedef __int128 Wide;

// Entry i is 10 to the power i. The last index, 18, equals kMaxScale, so a valid scale is a valid
// index.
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

// Both values on the finer of their two scales.
struct Aligned {
  // A 64-bit mantissa times at most 10^18 stays below about 9.3e36, so the products and their sum
  // fit in 128 bits.
  Wide a, b;
  int scale;
};
// For 1.5 and 0.25 the mantissas 15 and 25 become 150 and 25 on scale 2.
Aligned align(const Quantity& a, const Quantity& b) {
  const int scale = std::max(a.scale(), b.scale());
  return {static_cast<Wide>(a.mantissa()) * kPow10[scale - a.scale()],
          static_cast<Wide>(b.mantissa()) * kPow10[scale - b.scale()], scale};
}

// A wide mantissa on `scale`, trailing zeros dropped, back into range or a ValueError.
Quantity narrow(Wide mantissa, int scale, std::string_view what) {
  // Zeros go before the range check, since dropping them can bring a mantissa back within 64 bits.
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  if (mantissa > std::numeric_limits<std::int64_t>::max() ||
      mantissa < std::numeric_limits<std::int64_t>::min()) {
    throw ValueError(fmt("quantity out of range: ", what));
  }
  return Quantity::decimal(static_cast<std::int64_t>(mantissa), scale);
}

}  // namespace

Quantity Quantity::decimal(std::int64_t mantissa, int scale) {
  if (scale < 0 || scale > kMaxScale) {
    throw ValueError(fmt("quantity ", mantissa, "e-", scale, ": places must be 0 to ", kMaxScale));
  }
  // 2500 on scale 3 becomes 25 on scale 1, and zero ends on scale 0. Without this, 2.50 and 2.5
  // would compare unequal.
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  Quantity q;
  q.mantissa_ = mantissa;
  q.scale_ = static_cast<std::int8_t>(scale);
  return q;
}

Quantity Quantity::parse(std::string_view text) {
  const auto bad = [&] { return ValueError(fmt("'", text, "' is not a decimal quantity")); };
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  Wide mantissa = 0;
  int scale = 0;
  int digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    // Leading zeros count towards this limit too. It keeps the digits read so far below 10^36,
    // within the wide type.
    if (++digits > 36) throw bad();
    mantissa = mantissa * 10 + (c - '0');
    if (point) ++scale;
  }
  if (digits == 0) throw bad();
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    int exponent = 0;
    const char* first = text.data() + i + 1;
    const char* last = text.data() + text.size();
    // from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
    if (first != last && *first == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, last, exponent);
    if (ec != std::errc() || ptr != last || exponent > 18 || exponent < -36) throw bad();
    // For "2.5e3" the mantissa 25 on scale 1 moves to scale -2, and the loop below turns it into
    // 2500 on scale 0.
    scale -= exponent;
    i = text.size();
  }
  if (i != text.size()) throw bad();
  for (; scale < 0; ++scale) mantissa *= 10;
  // Excess places are accepted only if they are zeros: "10e-19" becomes 1 on scale 18, while
  // "1e-19" is refused.
  while (scale > kMaxScale && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  if (scale > kMaxScale) throw bad();
  return narrow(negative ? -mantissa : mantissa, scale, text);
}

Quantity Quantity::from_double(double value) {
  if (!std::isfinite(value)) throw ValueError(fmt("quantity ", value, " is not a number"));
  return parse(format_double(value));
}

Quantity Quantity::truncated() const {
  return decimal(mantissa_ / kPow10[scale_], 0);  // integer division rounds towards zero
}

double Quantity::to_double() const {
  // One correctly rounded division of two exact values for every realistic mantissa.
  return static_cast<double>(mantissa_) / static_cast<double>(kPow10[scale_]);
}

bool Quantity::is_multiple_of(const Quantity& step) const {
  // This also keeps a zero step from reaching the remainder below.
  if (step.mantissa_ <= 0) return false;
  const auto [a, b, scale] = align(*this, step);
  // 0.75 by 0.25 gives 75 % 25 = 0, a multiple; 0.5 by 0.2 gives 5 % 2 = 1, not one.
  return a % b == 0;
}

std::string Quantity::to_string() const {
  // Negating as unsigned gives the right magnitude even for the lowest 64-bit value, whose signed
  // negation would overflow.
  const unsigned long long magnitude = mantissa_ < 0
                                           ? 0ULL - static_cast<unsigned long long>(mantissa_)
                                           : static_cast<unsigned long long>(mantissa_);
  std::string digits = std::to_string(magnitude);
  if (scale_ > 0) {
    if (digits.size() <= static_cast<std::size_t>(scale_)) {
      // Pads so that a digit stands before the point: mantissa 5 on scale 2 becomes "005", then
      // "0.05".
      digits.insert(0, static_cast<std::size_t>(scale_) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(scale_), ".");
  }
  return mantissa_ < 0 ? "-" + digits : digits;
}

Quantity operator+(const Quantity& a, const Quantity& b) {
  const auto [x, y, scale] = align(a, b);
  return narrow(x + y, scale, fmt(a, " + ", b));
}

std::strong_ordering operator<=>(const Quantity& a, const Quantity& b) {
  // Mantissas compare only on a common scale: 0.25 against 0.3 is 25 against 30, not 25 against 3.
  const auto [x, y, scale] = align(a, b);
  return x < y   ? std::strong_ordering::less
         : x > y ? std::strong_ordering::greater
                 : std::strong_ordering::equal;
}

}  // namespace velkor_trader
