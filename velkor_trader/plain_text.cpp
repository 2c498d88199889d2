/*
 * Refuses control characters in a text, quoting it escaped in the error.
 */
#include "velkor_trader/plain_text.h"

#include <cstdio>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace velkor_trader {
namespace {

bool is_control(char c) {
  // Without the cast, a signed char of 0x80 or above would compare below 0x20.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

std::string escaped(char c) {
  // Holds backslash, x, two hex digits and NUL; a newline gives \x0a.
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned char>(c));
  return text;
}

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) out += is_control(c) ? escaped(c) : std::string(1, c);
  return out + "\"";
}

void check_plain_text(std::string_view what, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_control(text[i])) {
      // Position counts bytes from 0; the first hit ends the check.
      throw ValueError(fmt(what, " ", quoted_text(text), " holds a control character (",
                           escaped(text[i]), " at position ", i, ")"));
    }
  }
}

}  // namespace velkor_trader
