#include "sim/price_grid.h"

#include <cmath>

namespace twssim {

namespace {

constexpr int kMaxDecimals = 10;
// Powers of ten up to 10^22 are exact doubles, so an integer over one of them is a single
// correctly rounded division: the nearest double to that decimal.
constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                             1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
// Beyond 2^53 units the integers themselves are no longer exact; such prices go out as they are.
constexpr double kExactUnits = 9007199254740992.0;

double rounded(double value, int places) {
  const double units = std::round(value * kPow10[places]);
  if (!(std::fabs(units) < kExactUnits)) return value;
  return units / kPow10[places];
}

}  // namespace

PriceGrid::PriceGrid(double min_tick) : tick_(min_tick > 0 ? min_tick : 0.01) {
  decimals_ = 0;
  while (decimals_ < kMaxDecimals) {
    const double units = tick_ * kPow10[decimals_];
    if (std::fabs(units - std::round(units)) < 1e-9 * units) break;
    ++decimals_;
  }
  scale_ = kPow10[decimals_];
  tick_units_ = static_cast<std::int64_t>(std::llround(tick_ * scale_));
  if (tick_units_ < 1) tick_units_ = 1;
}

double PriceGrid::snap(double price) const {
  const double ticks = std::round(price / tick_);
  const double units = ticks * static_cast<double>(tick_units_);
  if (!(std::fabs(units) < kExactUnits)) return price;
  return units / scale_;
}

double PriceGrid::average(double value) const {
  return rounded(value, decimals_ + 4);
}

double snap_to_tick(double price, double min_tick) {
  return PriceGrid(min_tick).snap(price);
}

double average_price(double value, double min_tick) {
  return PriceGrid(min_tick).average(value);
}

}  // namespace twssim
