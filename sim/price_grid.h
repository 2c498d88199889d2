// Prices as TWS sends them: on the instrument's tick grid and in the shortest text that
// reads back to them ("6.52", never "6.5200000000000005"). Tick arithmetic in binary
// floating point leaves noise in the last bits; the grid removes it before a price is sent.
#pragma once

#include <cstdint>

namespace twssim {

class PriceGrid {
 public:
  explicit PriceGrid(double min_tick);

  // The nearest grid point, as the double nearest to its decimal text.
  double snap(double price) const;
  // Averages (fill and bar prices) are not on the grid; they keep four places more than
  // the tick has, so their text stays short too.
  double average(double value) const;
  int decimals() const { return decimals_; }

 private:
  double tick_;
  std::int64_t tick_units_;  // the tick in units of 10^-decimals_
  int decimals_;
  double scale_;  // 10^decimals_, exact
};

// One-off forms for code that holds only the tick.
double snap_to_tick(double price, double min_tick);
double average_price(double value, double min_tick);

}  // namespace twssim
