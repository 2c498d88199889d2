/*
 * Converts the framework's enumerations to text and back through one constant table for each
 * enumeration. The public functions only pick a table: to_string hands it to name_of, which
 * searches by value, and the parse functions hand it to parse, which searches by name. Both
 * directions read the same rows, so a text that to_string gives for a listed member parses back to
 * that member. A new enumerator needs a row here as well as its declaration; without one it prints
 * as "?" and its name is refused.
 */
#include "velkor_trader/enums.h"

#include <array>
#include <utility>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace velkor_trader {
namespace {

// N must equal the number of rows. Too small does not compile, but too large fills up with
// value-initialized pairs whose name is empty, and parse would then accept an empty text as the
// enumerator with value 0.
template <class E, std::size_t N>
using Names = std::array<std::pair<E, std::string_view>, N>;

// Rows are found by comparing, not by index, so their order need not follow the enumeration.
constexpr Names<Direction, 3> kDirections{
    {{Direction::LONG, "LONG"}, {Direction::SHORT, "SHORT"}, {Direction::NET, "NET"}}};
constexpr Names<Offset, 3> kOffsets{
    {{Offset::NONE, "NONE"}, {Offset::OPEN, "OPEN"}, {Offset::CLOSE, "CLOSE"}}};
constexpr Names<OrderType, 4> kOrderTypes{{{OrderType::MARKET, "MARKET"},
                                           {OrderType::LIMIT, "LIMIT"},
                                           {OrderType::STOP, "STOP"},
                                           {OrderType::STOP_LIMIT, "STOP_LIMIT"}}};
constexpr Names<OrderStatus, 6> kOrderStatuses{{{OrderStatus::UNKNOWN, "UNKNOWN"},
                                                {OrderStatus::SUBMITTING, "SUBMITTING"},
                                                {OrderStatus::SUBMITTED, "SUBMITTED"},
                                                {OrderStatus::CANCELLED, "CANCELLED"},
                                                {OrderStatus::FILLED, "FILLED"},
                                                {OrderStatus::FAILED, "FAILED"}}};
constexpr Names<TradeMode, 3> kTradeModes{{{TradeMode::BACKTEST, "BACKTEST"},
                                           {TradeMode::SIMULATE, "SIMULATE"},
                                           {TradeMode::ONMARKET, "ONMARKET"}}};
constexpr Names<Exchange, 10> kExchanges{{{Exchange::SEHK, "SEHK"},
                                          {Exchange::SMART, "SMART"},
                                          {Exchange::IDEALPRO, "IDEALPRO"},
                                          {Exchange::CRYPTO, "CRYPTO"},
                                          {Exchange::PAXOS, "PAXOS"},
                                          {Exchange::CME, "CME"},
                                          {Exchange::CBOT, "CBOT"},
                                          {Exchange::COMEX, "COMEX"},
                                          {Exchange::NYMEX, "NYMEX"},
                                          {Exchange::SGX, "SGX"}}};

// The returned view points into a string literal of the table, so it stays valid for the whole run
// and the caller has nothing to keep alive.
template <class E, std::size_t N>
std::string_view name_of(const Names<E, N>& names, E value) {
  for (const auto& [member, name] : names) {
    if (member == value) return name;
  }
  return "?";  // only reachable through a cast of an out-of-range integer
}

// `kind` only serves the message: parse_direction("long") compares with LONG, SHORT and NET,
// matches none because case counts, and throws "Unknown Direction 'long'".
template <class E, std::size_t N>
E parse(const Names<E, N>& names, std::string_view kind, std::string_view text) {
  for (const auto& [member, name] : names) {
    if (name == text) return member;
  }
  throw ValueError(fmt("Unknown ", kind, " '", text, "'"));
}

}  // namespace

std::string_view to_string(Direction value) {
  return name_of(kDirections, value);
}
std::string_view to_string(Offset value) {
  return name_of(kOffsets, value);
}
std::string_view to_string(OrderType value) {
  return name_of(kOrderTypes, value);
}
std::string_view to_string(OrderStatus value) {
  return name_of(kOrderStatuses, value);
}
std::string_view to_string(TradeMode value) {
  return name_of(kTradeModes, value);
}
std::string_view to_string(Exchange value) {
  return name_of(kExchanges, value);
}

// The enumeration is deduced from the table, so passing another enumeration's table fails to
// compile instead of returning a wrong type.
Direction parse_direction(std::string_view text) {
  return parse(kDirections, "Direction", text);
}
Offset parse_offset(std::string_view text) {
  return parse(kOffsets, "Offset", text);
}
OrderType parse_order_type(std::string_view text) {
  return parse(kOrderTypes, "OrderType", text);
}
OrderStatus parse_order_status(std::string_view text) {
  return parse(kOrderStatuses, "OrderStatus", text);
}
TradeMode parse_trade_mode(std::string_view text) {
  return parse(kTradeModes, "TradeMode", text);
}
Exchange parse_exchange(std::string_view text) {
  return parse(kExchanges, "Exchange", text);
}

}  // namespace velkor_trader
