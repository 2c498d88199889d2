// Framework values (records, enumerations, securities, options, quantities) print as their
// to_string text. One stream operator serves them all, so a value streams exactly as its
// text form reads; argument-dependent lookup finds it for every type of this namespace.
#pragma once

#include <concepts>
#include <ostream>
#include <string_view>
#include <type_traits>

namespace velkor_trader {

template <class T>
concept HasTextForm = (std::is_class_v<T> || std::is_enum_v<T>)&&requires(const T& v) {
  { to_string(v) } -> std::convertible_to<std::string_view>;
};

template <HasTextForm T>
std::ostream& operator<<(std::ostream& os, const T& value) {
  return os << to_string(value);
}

}  // namespace velkor_trader
