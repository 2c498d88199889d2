/*
 * Turns each data record into one line of text, the type's name followed by its fields as
 * name=value pairs. The functions share no state and hand their fields to fmt, which joins them;
 * the stream operators in the header print the same text. The field lists are written by hand, so
 * a field added to a struct takes part in its defaulted comparison at once but shows up here only
 * when it is added to the list.
 */
#include "velkor_trader/records.h"

#include "velkor_trader/fmt.h"

namespace velkor_trader {

std::string to_string(const Bar& r) {
  return fmt("Bar(datetime=", r.datetime, ", security=", r.security, ", open=", r.open,
             ", high=", r.high, ", low=", r.low, ", close=", r.close, ", volume=", r.volume, ")");
}

std::string to_string(const Quote& r) {
  return fmt("Quote(security=", r.security, ", exchange=", r.exchange, ", datetime=", r.datetime,
             ", last_price=", r.last_price, ", bid_price=", r.bid_price,
             ", ask_price=", r.ask_price, ")");
}

// Prices and volumes carry the suffix _1 of the struct's fields.
std::string to_string(const OrderBook& r) {
  return fmt("OrderBook(security=", r.security, ", exchange=", r.exchange,
             ", datetime=", r.datetime, ", bid_price_1=", r.bid_price_1,
             ", ask_price_1=", r.ask_price_1, ", bid_volume_1=", r.bid_volume_1,
             ", ask_volume_1=", r.ask_volume_1, ")");
}

// The ordered quantity is a double and filled_quantity a Quantity, so the two are formatted by
// different code.
std::string to_string(const Order& r) {
  return fmt("Order(security=", r.security, ", direction=", r.direction, ", offset=", r.offset,
             ", order_type=", r.order_type, ", quantity=", r.quantity, ", price=", r.price,
             ", status=", r.status, ", orderid=", r.orderid, ", updated_time=", r.updated_time,
             ", filled_avg_price=", r.filled_avg_price, ", filled_quantity=", r.filled_quantity,
             ")");
}

std::string to_string(const Deal& r) {
  return fmt("Deal(security=", r.security, ", direction=", r.direction, ", offset=", r.offset,
             ", order_type=", r.order_type, ", updated_time=", r.updated_time,
             ", filled_avg_price=", r.filled_avg_price, ", filled_quantity=", r.filled_quantity,
             ", dealid=", r.dealid, ", orderid=", r.orderid, ")");
}

std::string to_string(const PositionData& r) {
  return fmt("PositionData(security=", r.security, ", direction=", r.direction,
             ", holding_price=", r.holding_price, ", quantity=", r.quantity,
             ", update_time=", r.update_time, ")");
}

std::string to_string(const AccountBalance& r) {
  // Built separately because the map needs a loop; an empty map prints as "{}".
  std::string by_currency = "{";
  for (const auto& [currency, amount] : r.cash_by_currency) {
    // A length above 1 means an entry already follows the brace, so the first one gets no comma.
    if (by_currency.size() > 1) by_currency += ", ";
    by_currency += fmt(currency, ": ", amount);
  }
  by_currency += "}";
  return fmt("AccountBalance(cash=", r.cash, ", cash_by_currency=", by_currency,
             ", available_cash=", r.available_cash, ", net_cash_power=", r.net_cash_power,
             ", maintenance_margin=", r.maintenance_margin, ", unrealized_pnl=", r.unrealized_pnl,
             ", realized_pnl=", r.realized_pnl, ")");
}

std::string to_string(const CapitalDistribution&) {
  return "CapitalDistribution()";
}

}  // namespace velkor_trader
