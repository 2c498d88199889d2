// The framework's order vocabulary to the broker's texts and back, and the tick grid
// that order prices must lie on. Each conversion knows a short fixed list and rejects
// everything else by name: a guessed default would send an order nobody asked for.
#pragma once

#include <string>
#include <string_view>

#include "velkor_trader/enums.h"

namespace brokerlink {

using VKOrderStatus = velkor_trader::OrderStatus;

// LONG "BUY", SHORT "SELL"; anything else is a ValueError.
std::string order_direction_vk2ib(velkor_trader::Direction direction);
// MARKET "MKT", LIMIT "LMT", STOP "STP"; anything else is a ValueError.
std::string order_type_vk2ib(velkor_trader::OrderType order_type);
// The broker's status text, whole and case-sensitive; anything else is a ValueError.
VKOrderStatus convert_orderstatus_ib2vk(std::string_view status);

// A minimum tick that is zero, negative or not finite is a ValueError naming `what`.
void check_min_tick(double min_tick, std::string_view what);
// An order figure (quantity, limit or stop price) that is zero, negative or not finite is a
// ValueError naming the figure, its value and `what`: no broker takes such an order.
void check_order_figure(std::string_view figure, double value, std::string_view what);

// A limit price on the contract's grid. A price within a hair of a grid point is that
// point (binary noise is not a price); otherwise a buy snaps down and a sell up, so the
// order never goes out at a worse price than asked. The result is rounded to the tick's
// decimals, since the broker rejects 1.1500000000000001 on a 0.05 grid (error 110).
double snap_limit_price(double price, double min_tick, velkor_trader::Direction direction);
// A stop (trigger) price: the nearest grid point, rounded the same way.
double snap_stop_price(double price, double min_tick);

// A price snapped to the grid (`sent`) that the broker's double cannot carry as the grid
// point asked for: not finite, not above zero (the price lies below the first tick), or
// more ticks than a double counts exactly. A ValueError naming the figure, the price and
// `what`.
void check_grid_price(std::string_view figure, double price, double sent, double min_tick,
                      std::string_view what);

}  // namespace brokerlink
