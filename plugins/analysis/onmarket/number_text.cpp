/*
 * Turns table text into finite doubles and doubles back into short text. A list is cut at its
 * commas and each piece goes through the same parser as a single cell, so both follow one set of
 * number rules. A bad single number comes back as nullopt, a bad list as an exception that says
 * which element failed.
 */
#include "plugins/analysis/onmarket/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "plugins/analysis/onmarket/input_error.h"

namespace onmarket {
namespace {

constexpr int kSignificantDigits = 12;

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) {
  text = trim(text);
  // from_chars takes no leading '+', which writers of these tables may put.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up, so "12abc" and "0x10" fail. "inf" and "nan" do parse, and the
  // finite check turns them down.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::vector<double> parse_number_list(std::string_view text) {
  const std::string_view whole = trim(text);
  if (whole.size() < 2 || whole.front() != '[' || whole.back() != ']') {
    throw std::invalid_argument("not a list in square brackets");
  }
  std::string_view inside = trim(whole.substr(1, whole.size() - 2));
  std::vector<double> numbers;
  if (inside.empty()) return numbers;
  // An item is expected after each comma, so "[1,]" ends on an empty item and throws as element 1.
  while (true) {
    const std::size_t comma = inside.find(',');
    const std::string_view item = inside.substr(0, comma);
    const auto number = parse_number(item);
    if (!number) {
      throw std::invalid_argument("element " + std::to_string(numbers.size()) + " (" +
                                  short_quote(trim(item)) + ") is not a number");
    }
    numbers.push_back(*number);
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return numbers;
}

std::string format_number(double value) {
  // The longest result, such as "-1.23456789012e-308", has 19 characters, so 32 are enough.
  std::array<char, 32> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::general, kSignificantDigits);
  if (error != std::errc()) throw std::logic_error("number does not fit its buffer");
  return std::string(buffer.data(), end);
}

}  // namespace onmarket
