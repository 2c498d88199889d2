// Numbers as the result tables write them: plain decimal cells, and list cells such as
// "[172.5, 289.25]" with one number per security. Only finite numbers are accepted; a cell
// that is not one is the caller's input error, which knows the file, row and column.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace onmarket {

// A decimal number with optional blanks around it; nullopt for anything else.
std::optional<double> parse_number(std::string_view text);

// Square brackets around comma-separated numbers ("[]" is the empty list). Throws
// std::invalid_argument with what is wrong.
std::vector<double> parse_number_list(std::string_view text);

// At most 12 significant digits: more than prices, volumes and portfolio values carry, and
// it drops the last-bit noise that subtracting them leaves (77.12, not 77.11999999999534).
std::string format_number(double value);

}  // namespace onmarket
