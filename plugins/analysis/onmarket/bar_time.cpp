/*
 * Turns one bar time text into a day count, a second of the day, or both, and answers nullopt for
 * text in no accepted form. parse_bar_time tells from the fifth character whether a date leads,
 * gives the first ten characters to parse_day and what follows the separator to parse_time_of_day.
 * Both read their fields through digits, which insists on an exact width.
 */
#include "plugins/analysis/onmarket/bar_time.h"

#include <chrono>

namespace onmarket {
namespace {

std::optional<long long> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  long long value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

std::optional<long long> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto y = digits(text, 0, 4), m = digits(text, 5, 2), d = digits(text, 8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(static_cast<int>(*y)),
                                        std::chrono::month(static_cast<unsigned>(*m)),
                                        std::chrono::day(static_cast<unsigned>(*d))};
  if (!day.ok()) return std::nullopt;
  // Days before 1970-01-01 come out negative; 1970-01-02 gives 1.
  return std::chrono::sys_days(day).time_since_epoch().count();
}

std::optional<long long> parse_time_of_day(std::string_view text) {
  if (text.size() < 5 || text[2] != ':') return std::nullopt;
  const auto h = digits(text, 0, 2), m = digits(text, 3, 2);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  long long seconds = 0;
  if (text.size() > 5) {
    const auto s = digits(text, 6, 2);
    if (text[5] != ':' || !s || *s > 60) return std::nullopt;
    seconds = *s;
    // The fraction has to be well formed but adds nothing to the result: 09:30:05.75 gives 9 *
    // 3600 + 30 * 60 + 5 = 34205.
    if (text.size() > 8) {
      const std::string_view fraction = text.substr(9);
      if (text[8] != '.' || fraction.empty() ||
          fraction.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
      }
    }
  }
  return *h * 3600 + *m * 60 + seconds;
}

}  // namespace

std::optional<BarTime> parse_bar_time(std::string_view text) {
  BarTime time;
  // In HH:MM this place holds a digit, so a '-' here can only mean a date.
  if (text.size() >= 10 && text[4] == '-') {
    time.day = parse_day(text.substr(0, 10));
    if (!time.day) return std::nullopt;
    if (text.size() == 10) return time;
    if (text[10] != ' ' && text[10] != 'T') return std::nullopt;
    text.remove_prefix(11);
  }
  time.second_of_day = parse_time_of_day(text);
  if (!time.second_of_day) return std::nullopt;
  return time;
}

}  // namespace onmarket
