/*
 * Converts between day counts and calendar dates with integer arithmetic alone, without time zones
 * or library calendars. Both directions count years from 1 March, which puts the leap day at the
 * end of the year, and work in 400-year eras of 146097 days. Text parsing relies on the two being
 * exact inverses.
 */
#include "sim/civil_date.h"

#include <cstdio>
#include <stdexcept>

namespace twssim {

Civil civil_from_days(std::int64_t z) {
  // Moves day 0 from 1970-01-01 to 0000-03-01, the start of an era.
  z += 719468;
  // Division truncates toward zero, so negative values are shifted first to round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so they add one.
  return {static_cast<int>(yoe + era * 400) + (m <= 2), m, d};
}

std::int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::string yyyymmdd_of(std::int64_t days) {
  const Civil c = civil_from_days(days);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u", c.year, c.month, c.day);
  return buf;
}

std::int64_t days_of_yyyymmdd(const std::string& text) {
  if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos)
    throw std::invalid_argument("\"" + text + "\" is no YYYYMMDD date");
  const int y = std::stoi(text.substr(0, 4));
  const auto m = static_cast<unsigned>(std::stoi(text.substr(4, 2)));
  const auto d = static_cast<unsigned>(std::stoi(text.substr(6, 2)));
  const std::int64_t days = days_from_civil(y, m, d);
  // Formatting the result again catches days the month lacks: "20260230" comes back as "20260302"
  // and is refused.
  if (m < 1 || m > 12 || d < 1 || yyyymmdd_of(days) != text)
    throw std::invalid_argument("\"" + text + "\" is no YYYYMMDD date");
  return days;
}

}  // namespace twssim
