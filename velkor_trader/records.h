// The framework's data records: plain values built with designated initializers, fields
// not named keeping their defaults (every field has an initializer, so GCC does not warn).
// A record two threads share goes through a Live<T> handle (live.h), never a bare reference.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "velkor_trader/datetime.h"
#include "velkor_trader/enums.h"
#include "velkor_trader/publication.h"
#include "velkor_trader/quantity.h"
#include "velkor_trader/security.h"
#include "velkor_trader/text_form.h"

namespace velkor_trader {

// The defaulted comparison covers every field and compares prices exactly, with no tolerance; a
// NaN price makes a bar unequal even to itself.
struct Bar {
  DateTime datetime{};
  Security security{};
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
  bool operator==(const Bar&) const = default;
};

// Publication<Quote>::join fills this struct by position, so the field order is part of that
// contract. Swapping two of the doubles here would still compile and would exchange their values
// without a word.
struct Quote {
  Security security{};
  // A record built without naming its exchange says SEHK, so code filling one for another exchange
  // must set the field.
  Exchange exchange = Exchange::SEHK;
  DateTime datetime{};
  double last_price = 0;
  double bid_price = 0;
  double ask_price = 0;
  bool operator==(const Quote&) const = default;
};

// Level 1 of the book only.
struct OrderBook {
  // As with Quote, join fills the fields by position, so they must keep the order used there.
  Security security{};
  Exchange exchange = Exchange::SEHK;
  DateTime datetime{};
  double bid_price_1 = 0;
  double ask_price_1 = 0;
  // Volumes are Quantity rather than double, so a fractional size such as 0.25 compares exactly.
  Quantity bid_volume_1 = 0;
  Quantity ask_volume_1 = 0;
  bool operator==(const OrderBook&) const = default;
};

// Quotes and order books are replaced on every tick: the security stays, the rest moves.
template <>
struct Publication<Quote> {
  // Overrides the false of the primary template, which would have the value stored whole under the
  // lock.
  static constexpr bool split = true;
  using Fixed = Security;
  // Must stay trivially copyable, because SeqCell copies it as raw words and asserts this at
  // compile time. A std::string member would break that, which is why the security is kept apart.
  struct Moving {
    Exchange exchange = Exchange::SEHK;
    DateTime datetime{};
    double last_price = 0, bid_price = 0, ask_price = 0;
  };
  // Returns a reference into the quote passed in, so it must not outlive that quote.
  static const Security& fixed(const Quote& q) { return q.security; }
  // The braces fill Moving by position. A new field of Quote has to be added to Moving, here and
  // in join, or it would come back with its default after a round trip.
  static Moving moving(const Quote& q) {
    return {q.exchange, q.datetime, q.last_price, q.bid_price, q.ask_price};
  }
  // Copies the security into the new quote, so the result does not depend on the lifetime of
  // either argument.
  static Quote join(const Security& s, const Moving& m) {
    return {s, m.exchange, m.datetime, m.last_price, m.bid_price, m.ask_price};
  }
};

// Follows the same scheme as Quote, and its three lists of fields must likewise change together.
template <>
struct Publication<OrderBook> {
  static constexpr bool split = true;
  using Fixed = Security;
  struct Moving {
    Exchange exchange = Exchange::SEHK;
    DateTime datetime{};
    double bid_price_1 = 0, ask_price_1 = 0;
    // Quantity holds just two integers, so it can be copied as raw words like the prices.
    Quantity bid_volume_1 = 0, ask_volume_1 = 0;
  };
  static const Security& fixed(const OrderBook& b) { return b.security; }
  static Moving moving(const OrderBook& b) {
    return {b.exchange, b.datetime, b.bid_price_1, b.ask_price_1, b.bid_volume_1, b.ask_volume_1};
  }
  static OrderBook join(const Security& s, const Moving& m) {
    return {
        s, m.exchange, m.datetime, m.bid_price_1, m.ask_price_1, m.bid_volume_1, m.ask_volume_1};
  }
};

// Mixes two number types: quantity is a double while filled_quantity is a Quantity. Neither
// converts to the other implicitly, so comparing them needs an explicit to_double or from_double.
struct Order {
  Security security{};
  Direction direction = Direction::LONG;
  Offset offset = Offset::NONE;
  OrderType order_type = OrderType::LIMIT;
  double quantity = 0;
  double price = 0;
  OrderStatus status = OrderStatus::UNKNOWN;
  std::string orderid{};  // the broker's id once known; empty before
  // Empty until a time is set, unlike Deal's updated_time, which holds a default DateTime in that
  // case.
  std::optional<DateTime> updated_time{};
  double filled_avg_price = 0;
  Quantity filled_quantity = 0;
  bool operator==(const Order&) const = default;
};

struct Deal {
  Security security{};
  Direction direction = Direction::LONG;
  Offset offset = Offset::NONE;
  OrderType order_type = OrderType::LIMIT;
  DateTime updated_time{};
  double filled_avg_price = 0;
  Quantity filled_quantity = 0;
  std::string dealid{};
  std::string orderid{};
  bool operator==(const Deal&) const = default;
};

// The side is a field of its own, so records that differ only in direction compare unequal.
struct PositionData {
  Security security{};
  Direction direction = Direction::LONG;
  double holding_price = 0;
  Quantity quantity = 0;
  DateTime update_time{};
  bool operator==(const PositionData&) const = default;
};

struct AccountBalance {
  double cash = 0;
  // Ordered by currency name, so the printed text does not depend on the order in which amounts
  // were added.
  std::map<std::string, double> cash_by_currency{};
  double available_cash = 0;
  double net_cash_power = 0;
  double maintenance_margin = 0;
  double unrealized_pnl = 0;
  double realized_pnl = 0;
  bool operator==(const AccountBalance&) const = default;
};

// Capital flows of a security; no gateway fills it yet, so it carries no fields.
struct CapitalDistribution {
  // With no fields to compare, two of these are equal whatever they came from.
  bool operator==(const CapitalDistribution&) const = default;
};

// "Bar(datetime=2022-10-17 10:00:00, security=Stock(code=HK.01157, exchange=SEHK), ...)"
std::string to_string(const Bar& r);
std::string to_string(const Quote& r);
std::string to_string(const OrderBook& r);
std::string to_string(const Order& r);
std::string to_string(const Deal& r);
std::string to_string(const PositionData& r);
std::string to_string(const AccountBalance& r);
std::string to_string(const CapitalDistribution& r);

}  // namespace velkor_trader
