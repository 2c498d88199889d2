// The conversion tables and the tick grid.
#include "gateways/ib/brokerlink/order_conversions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::Direction;
using velkor_trader::fmt;
using velkor_trader::OrderType;
using velkor_trader::ValueError;

// Translates order directions, types and statuses between the framework and the broker, and puts
// prices on a contract's tick grid. The translations are exact matches that throw ValueError for
// what they do not list. Limit and stop prices share snap, which counts the price in ticks, picks
// a whole count and turns it back into a price. snap does not test the tick, so check_min_tick
// belongs before it, and check_grid_price after it, on the snapped result.
std::string order_direction_vk2ib(Direction direction) {
  if (direction == Direction::LONG) return "BUY";
  if (direction == Direction::SHORT) return "SELL";
  throw ValueError(fmt("Direction ", direction, " is not supported in IB!"));
}

std::string order_type_vk2ib(OrderType order_type) {
  if (order_type == OrderType::MARKET) return "MKT";
  if (order_type == OrderType::LIMIT) return "LMT";
  if (order_type == OrderType::STOP) return "STP";
  throw ValueError(fmt("OrderType ", order_type, " is not supported in IB!"));
}

VKOrderStatus convert_orderstatus_ib2vk(std::string_view status) {
  struct Row {
    std::string_view ib;
    VKOrderStatus vk;
  };
  static constexpr Row rows[] = {
      {"PendingCancel", VKOrderStatus::UNKNOWN},   {"ApiCancelled", VKOrderStatus::UNKNOWN},
      {"ApiPending", VKOrderStatus::SUBMITTING},   {"PendingSubmit", VKOrderStatus::SUBMITTING},
      {"PreSubmitted", VKOrderStatus::SUBMITTING}, {"Submitted", VKOrderStatus::SUBMITTED},
      {"Cancelled", VKOrderStatus::CANCELLED},     {"Filled", VKOrderStatus::FILLED},
      {"Inactive", VKOrderStatus::FAILED},
  };
  // A listed text may itself map to UNKNOWN and returns normally; only a text absent from the rows
  // throws.
  for (const auto& row : rows) {
    if (row.ib == status) return row.vk;
  }
  throw ValueError(fmt("IB Order status ", status, " can not be recognized."));
}

void check_min_tick(double min_tick, std::string_view what) {
  if (!(std::isfinite(min_tick) && min_tick > 0)) {
    throw ValueError(fmt("Minimum tick ", min_tick, " of ", what,
                         " is not a positive number: no price grid to put the order on"));
  }
}

void check_order_figure(std::string_view figure, double value, std::string_view what) {
  if (!(std::isfinite(value) && value > 0)) {
    throw ValueError(fmt("Order ", figure, " ", value, " of ", what,
                         " is refused: it must be a positive finite number"));
  }
}

namespace {

enum class Snap { Down, Up, Nearest };

// The tick as a whole number of units of 10^-places (0.05 is 5 units of 0.01), so that a
// grid point can be computed as one exact product and one correctly rounded division:
// the double nearest to the decimal price, which prints in the tick's decimals.
struct TickDigits {
  double units;
  double scale;  // 10^places, exact
};

std::optional<TickDigits> tick_digits(double min_tick) {
  double scale = 1;
  for (int places = 0; places <= 12; ++places, scale *= 10) {
    const double units = min_tick * scale;
    // For 0.05 the tries are 0.05, 0.5 and 5, giving 5 units at scale 100. Requiring at least 1
    // keeps a tiny tick such as 1e-9 from passing early as zero units.
    const double whole = std::round(units);
    if (whole >= 1 && std::abs(units - whole) <= 1e-6) return TickDigits{whole, scale};
  }
  return std::nullopt;  // a tick such as 1/3: snapped, but not rounded
}

double snap(double price, double min_tick, Snap how) {
  if (!std::isfinite(price)) throw ValueError(fmt("Order price ", price, " is not a number"));
  const double quotient = price / min_tick;
  const double nearest = std::round(quotient);
  // Within a millionth of a tick (or the quotient's own rounding error) is on the grid.
  const double tolerance =
      std::max(1e-6, 8 * std::numeric_limits<double>::epsilon() * std::abs(quotient));
  // Floor and ceil apply only off the grid: 1.15 / 0.05 comes out just under 23, and a plain floor
  // would send 1.10. The relative part of the tolerance takes over above roughly 563 million
  // ticks.
  double ticks = nearest;
  if (std::abs(quotient - nearest) > tolerance && how != Snap::Nearest) {
    ticks = how == Snap::Down ? std::floor(quotient) : std::ceil(quotient);
  }
  if (const auto digits = tick_digits(min_tick);
      digits && std::abs(ticks * digits->units) < 0x1p53) {
    // 23 ticks of 0.05 give 115 / 100 = 1.15, where 23 * 0.05 gives 1.1500000000000001. Below 2^53
    // the product is exact, so only the division rounds.
    return ticks * digits->units / digits->scale;
  }
  return ticks * min_tick;
}

}  // namespace

double snap_limit_price(double price, double min_tick, Direction direction) {
  // On a 0.05 grid 1.17 is 23.4 ticks: a sell goes to 1.20, and any other direction to 1.15.
  return snap(price, min_tick, direction == Direction::SHORT ? Snap::Up : Snap::Down);
}

double snap_stop_price(double price, double min_tick) {
  return snap(price, min_tick, Snap::Nearest);
}

void check_grid_price(std::string_view figure, double price, double sent, double min_tick,
                      std::string_view what) {
  // A buy at 0.03 on a 0.05 grid snaps down to 0 and is refused here. From 2^53 ticks on,
  // neighbouring grid points can no longer be told apart.
  if (std::isfinite(sent) && sent > 0 && std::abs(price / min_tick) < 0x1p53) return;
  throw ValueError(fmt("Order ", figure, " ", price, " of ", what, " is refused: the broker's ",
                       "price cannot carry it exactly on the ", min_tick, " grid"));
}

}  // namespace brokerlink
