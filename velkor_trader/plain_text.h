// Texts that reach the broker's wire inside a message: a code, an exchange, an account.
// The wire separates fields with NUL, so a control character in such a text splits or cuts
// the message at the broker. They are refused where they are given (a security, a setting),
// before any connection, and shown escaped so the message itself stays one readable line.
#pragma once

#include <string>
#include <string_view>

namespace velkor_trader {

// `text` with each control character written as \xNN, in double quotes.
std::string quoted_text(std::string_view text);

// ValueError "{what} {quoted text} holds a control character (\xNN at position P)" when
// `text` has a control character (below 0x20, or 0x7f); nothing otherwise.
void check_plain_text(std::string_view what, std::string_view text);

}  // namespace velkor_trader
