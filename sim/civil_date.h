// Dates as days counted from 1970-01-01, to and from civil dates and "YYYYMMDD" texts: the
// arithmetic the calendars and the instruments' trading hours share.
#pragma once

#include <cstdint>
#include <string>

namespace twssim {

struct Civil {
  int year;
  unsigned month, day;
};
Civil civil_from_days(std::int64_t days);

// Days counted from 1970-01-01, to and from civil dates.
std::int64_t days_from_civil(int year, unsigned month, unsigned day);
std::string yyyymmdd_of(std::int64_t days);
// "20261225" to days; throws std::invalid_argument for anything else.
std::int64_t days_of_yyyymmdd(const std::string& text);

// 00:00 UTC of the day an epoch second lies in: the simulated day the day figures of a quote
// stream and the scans cover.
inline std::int64_t utc_day_start(std::int64_t epoch) {
  return epoch - ((epoch % 86400) + 86400) % 86400;
}

}  // namespace twssim
