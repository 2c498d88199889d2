// The value of a short decimal text, shared by the reader's fast path and the tick-price
// reader: a text of at most kMaxShortDecimalDigits digits, read as those digits and its count
// of places after the point, is digits / 10^places. That is one correctly rounded IEEE
// division of two exact values, so it equals what a full parser returns. Stable.
#pragma once

namespace tws::wire {

inline constexpr long kMaxShortDecimalDigits = 15;

inline double short_decimal_value(unsigned long long digits, long places, bool negative) {
  static constexpr double kExactPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  double v = static_cast<double>(digits);
  if (places > 0) v /= kExactPow10[places];
  return negative ? -v : v;
}

}  // namespace tws::wire
