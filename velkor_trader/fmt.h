// Builds message texts by streaming each part in its text form, so every error and
// console line is composed in one call at the place that raises or prints it.
// Doubles print in their shortest exact form: 12345.678, where a stream writes 12345.7.
#pragma once

#include <charconv>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "velkor_trader/datetime.h"

namespace velkor_trader {

// Shortest text that reads back as the same double ("0.1", "100", "1e+300").
inline std::string format_double(double value) {
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

namespace detail {
template <class T>
void put(std::ostream& os, const T& part) {
  os << part;
}
inline void put(std::ostream& os, bool part) {
  os << (part ? "true" : "false");
}
inline void put(std::ostream& os, double part) {
  os << format_double(part);
}
inline void put(std::ostream& os, float part) {
  os << format_double(part);
}
inline void put(std::ostream& os, const DateTime& part) {
  os << to_string(part);
}
template <class T>
void put(std::ostream& os, const std::optional<T>& part) {
  if (part) {
    put(os, *part);
  } else {
    os << "None";
  }
}
}  // namespace detail

template <class... Parts>
std::string fmt(const Parts&... parts) {
  std::ostringstream os;
  (detail::put(os, parts), ...);
  return std::move(os).str();
}

}  // namespace velkor_trader
