// The framework's enumerations with their text forms (the member name, as messages and
// configuration write them) and parsers back from text. Each enumeration has members
// beyond those the IB gateway supports, so its "not supported" paths can be exercised.
#pragma once

#include <ostream>
#include <string_view>

namespace velkor_trader {

enum class Direction { LONG, SHORT, NET };
enum class Offset { NONE, OPEN, CLOSE };
enum class OrderType { MARKET, LIMIT, STOP, STOP_LIMIT };
enum class OrderStatus { UNKNOWN, SUBMITTING, SUBMITTED, CANCELLED, FILLED, FAILED };
enum class TradeMode { BACKTEST, SIMULATE, ONMARKET };
enum class Exchange { SEHK, SMART, IDEALPRO, CRYPTO, PAXOS, CME, CBOT, COMEX, NYMEX, SGX };

std::string_view to_string(Direction value);
std::string_view to_string(Offset value);
std::string_view to_string(OrderType value);
std::string_view to_string(OrderStatus value);
std::string_view to_string(TradeMode value);
std::string_view to_string(Exchange value);

// Exact, case-sensitive member names; anything else is a ValueError naming the text.
Direction parse_direction(std::string_view text);
Offset parse_offset(std::string_view text);
OrderType parse_order_type(std::string_view text);
OrderStatus parse_order_status(std::string_view text);
TradeMode parse_trade_mode(std::string_view text);
Exchange parse_exchange(std::string_view text);

inline std::ostream& operator<<(std::ostream& os, Direction v) {
  return os << to_string(v);
}
inline std::ostream& operator<<(std::ostream& os, Offset v) {
  return os << to_string(v);
}
inline std::ostream& operator<<(std::ostream& os, OrderType v) {
  return os << to_string(v);
}
inline std::ostream& operator<<(std::ostream& os, OrderStatus v) {
  return os << to_string(v);
}
inline std::ostream& operator<<(std::ostream& os, TradeMode v) {
  return os << to_string(v);
}
inline std::ostream& operator<<(std::ostream& os, Exchange v) {
  return os << to_string(v);
}

}  // namespace velkor_trader
