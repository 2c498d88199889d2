// The framework's enumerations with their text forms (the member name, as messages and
// configuration write them) and parsers back from text. Each enumeration has members
// beyond those the IB gateway supports, so its "not supported" paths can be exercised.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "velkor_trader/text_form.h"

namespace velkor_trader {

enum class Direction { LONG, SHORT, NET };
enum class Offset { NONE, OPEN, CLOSE };
enum class OrderType { MARKET, LIMIT, STOP, STOP_LIMIT };
enum class OrderStatus { UNKNOWN, SUBMITTING, SUBMITTED, CANCELLED, FILLED, FAILED };
enum class TradeMode { BACKTEST, SIMULATE, ONMARKET };
enum class Exchange { SEHK, SMART, IDEALPRO, CRYPTO, PAXOS, CME, CBOT, COMEX, NYMEX, SGX };
// A security's kind (security.h); Warrant is a kind IB does not map.
enum class SecurityKind { Stock, Futures, Currency, Commodity, Warrant };

// One enumeration's text forms, in the order its members are declared (they count from 0),
// and the kind an unknown text is reported under.
template <class E, std::size_t N>
struct EnumNames {
  using Enum = E;
  std::string_view kind;
  std::array<std::string_view, N> names;
};

// Every enumeration with text forms. One table read both ways, so a text form always parses
// back to its member.
inline constexpr std::tuple kEnumNames{
    EnumNames<Direction, 3>{"Direction", {"LONG", "SHORT", "NET"}},
    EnumNames<Offset, 3>{"Offset", {"NONE", "OPEN", "CLOSE"}},
    EnumNames<OrderType, 4>{"OrderType", {"MARKET", "LIMIT", "STOP", "STOP_LIMIT"}},
    EnumNames<OrderStatus, 6>{
        "OrderStatus", {"UNKNOWN", "SUBMITTING", "SUBMITTED", "CANCELLED", "FILLED", "FAILED"}},
    EnumNames<TradeMode, 3>{"TradeMode", {"BACKTEST", "SIMULATE", "ONMARKET"}},
    EnumNames<Exchange, 10>{
        "Exchange",
        {"SEHK", "SMART", "IDEALPRO", "CRYPTO", "PAXOS", "CME", "CBOT", "COMEX", "NYMEX", "SGX"}},
    EnumNames<SecurityKind, 5>{"security kind",
                               {"Stock", "Futures", "Currency", "Commodity", "Warrant"}},
};

namespace detail {
// The position of E's table in kEnumNames; the table's size when E has none.
template <class E, std::size_t I = 0>
constexpr std::size_t enum_names_index() {
  using Tables = std::remove_cvref_t<decltype(kEnumNames)>;
  if constexpr (I == std::tuple_size_v<Tables>) {
    return I;
  } else if constexpr (std::is_same_v<typename std::tuple_element_t<I, Tables>::Enum, E>) {
    return I;
  } else {
    return enum_names_index<E, I + 1>();
  }
}
}  // namespace detail

template <class E>
concept NamedEnum = std::is_enum_v<E> && detail::enum_names_index<E>()
< std::tuple_size_v<std::remove_cvref_t<decltype(kEnumNames)>>;

template <NamedEnum E>
constexpr const auto& enum_names() {
  return std::get<detail::enum_names_index<E>()>(kEnumNames);
}

// The member name; "?" only for a cast of an out-of-range integer.
template <NamedEnum E>
std::string_view to_string(E value) {
  const auto& names = enum_names<E>().names;
  const auto at = static_cast<std::size_t>(value);
  return at < names.size() ? names[at] : "?";
}

// Exact, case-sensitive member names; anything else is a ValueError naming the text
// ("Unknown Exchange 'NASDAQ'").
[[noreturn]] void throw_unknown_name(std::string_view kind, std::string_view text);

template <NamedEnum E>
E parse_enum(std::string_view text) {
  const auto& table = enum_names<E>();
  for (std::size_t at = 0; at < table.names.size(); ++at) {
    if (table.names[at] == text) return static_cast<E>(at);
  }
  throw_unknown_name(table.kind, text);
}

}  // namespace velkor_trader
