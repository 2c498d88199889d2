// Quantities for the wire: sizes and volumes as the protocol's Decimal. Whole numbers (the
// common case: sizes in lots) skip the shortest-text conversion, which the tick hot path feels.
#pragma once

#include <cmath>

#include "tws/wire/decimal.h"

namespace twssim {

inline tws::Decimal decimal_of(double v) {
  // Only a value inside long long's range may be converted to one (NaN is not).
  if (!(std::fabs(v) < 9e18)) return tws::Decimal::from_double(v);
  const auto whole = static_cast<long long>(v);
  return static_cast<double>(whole) == v ? tws::Decimal::from_int(whole)
                                         : tws::Decimal::from_double(v);
}

// A quantity of an instrument traded in fractions back on its size step (0.00000001 of a
// coin): sums and splits of doubles drift off it (0.1 + 0.2), and would go out as
// 0.30000000000000004. Whole steps leave the quantity as it is.
inline double on_increment(double quantity, double increment) {
  if (!(increment > 0 && increment < 1)) return quantity;
  const double per_unit = std::round(1 / increment);
  return std::round(quantity * per_unit) / per_unit;
}

}  // namespace twssim
