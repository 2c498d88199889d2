// Quantities for the wire: sizes and volumes as the protocol's Decimal. Whole numbers (the
// common case: sizes in lots) skip the shortest-text conversion, which the tick hot path feels.
#pragma once

#include <cmath>

#include "tws/wire/decimal.h"

namespace twssim {

inline tws::Decimal dec(double v) {
  // Only a value inside long long's range may be converted to one (NaN is not).
  if (!(std::fabs(v) < 9e18)) return tws::Decimal::from_double(v);
  const auto whole = static_cast<long long>(v);
  return static_cast<double>(whole) == v ? tws::Decimal::from_int(whole)
                                         : tws::Decimal::from_double(v);
}

}  // namespace twssim
