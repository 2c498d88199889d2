/*
 * Turns epoch seconds into local date text and parses end times, durations and bar sizes back into
 * seconds. Points in time are whole UTC seconds, and a zone name is looked up only while
 * converting to or from local time. The functions keep no state between calls, and the parsers
 * report text they refuse as std::invalid_argument.
 */
#include "sim/time_text.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <date/date.h>
#include <date/tz.h>

namespace twssim {

namespace {

using Seconds = std::chrono::seconds;
using SysSeconds = std::chrono::time_point<std::chrono::system_clock, Seconds>;

// Any lookup failure becomes std::invalid_argument, so callers handle one exception type. The zone
// belongs to the library and must not be freed.
const date::time_zone* zone_of(const std::string& name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    throw std::invalid_argument("unknown time zone: " + name);
  }
}

date::local_seconds to_local(std::int64_t epoch, const std::string& zone) {
  return date::make_zoned(zone_of(zone), SysSeconds{Seconds{epoch}}).get_local_time();
}

}  // namespace

// The zone is appended as the caller spelled it, not as an abbreviation: 0 in "UTC" gives
// "19700101 00:00:00 UTC".
std::string format_tws_time(std::int64_t epoch_seconds, const std::string& zone) {
  return date::format("%Y%m%d %H:%M:%S ", to_local(epoch_seconds, zone)) + zone;
}

std::string format_tws_date(std::int64_t epoch_seconds, const std::string& zone) {
  return date::format("%Y%m%d", to_local(epoch_seconds, zone));
}

// Days since 1970-01-01 on the zone's calendar. Flooring keeps earlier times right: 3600 in
// US/Eastern is 20:00 on 31 December 1969, so day -1.
std::int64_t local_day(std::int64_t epoch_seconds, const std::string& zone) {
  return date::floor<date::days>(to_local(epoch_seconds, zone)).time_since_epoch().count();
}

bool names_a_zone(const std::string& end_date_time) {
  // "20261222 09:30:00 US/Eastern" has a third word; the UTC form "20261222-01:30:00" needs none.
  std::istringstream in(end_date_time);
  std::string date_part, time_part, zone;
  in >> date_part >> time_part >> zone;
  // Empty text counts as true because parse_end_date_time turns it into `now` without using a
  // zone.
  return end_date_time.empty() || date_part.find('-') != std::string::npos || !zone.empty();
}

std::int64_t start_of_day(std::int64_t epoch_seconds, const std::string& zone) {
  const auto local = date::floor<date::days>(to_local(epoch_seconds, zone));
  // Where the clocks skip midnight, `earliest` yields the instant of the change; without it to_sys
  // would throw.
  const auto sys = zone_of(zone)->to_sys(date::local_seconds{local}, date::choose::earliest);
  return sys.time_since_epoch().count();
}

std::int64_t parse_end_date_time(const std::string& text, std::int64_t now,
                                 const std::string& default_zone) {
  if (text.empty()) return now;
  int y, mo, d, h = 0, mi = 0, s = 0;
  char sep = 0;
  int used = 0;
  // %n is not counted in the result, so 7 means every field was read; `used` then marks where the
  // zone may start.
  if (std::sscanf(text.c_str(), "%4d%2d%2d%c%2d:%2d:%2d%n", &y, &mo, &d, &sep, &h, &mi, &s,
                  &used) == 7 &&
      (sep == ' ' || sep == '-')) {
    std::string rest = text.substr(static_cast<std::size_t>(used));
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
    const date::local_seconds local = date::local_days{date::year{y} / mo / d} +
                                      std::chrono::hours{h} + std::chrono::minutes{mi} + Seconds{s};
    if (!date::year_month_day{date::year{y} / mo / d}.ok() || h > 23 || mi > 59 || s > 59)
      throw std::invalid_argument("bad end date/time: " + text);
    // The fields are already UTC, so their count is returned unshifted and a trailing zone is
    // refused.
    if (sep == '-') {  // UTC form
      if (!rest.empty()) throw std::invalid_argument("bad end date/time: " + text);
      return local.time_since_epoch().count();
    }
    const std::string zone = rest.empty() ? default_zone : rest;
    // An hour repeated in autumn resolves to its first pass.
    return zone_of(zone)->to_sys(local, date::choose::earliest).time_since_epoch().count();
  }
  throw std::invalid_argument("bad end date/time: " + text);
}

std::int64_t Duration::seconds() const {
  switch (unit) {
    case 'S':
      return count;
    case 'D':
      return count * 86400;
    case 'W':
      return count * 7 * 86400;
    case 'M':
      // Months and years have fixed lengths, whatever the calendar: 2 M is 2 * 30 * 86400 =
      // 5184000.
      return count * 30 * 86400;
    default:
      return count * 365 * 86400;
  }
}

Duration parse_duration(const std::string& text) {
  std::istringstream in(text);
  Duration d;
  std::string unit, extra;
  // Reading `extra` must fail, so "1 D x" is refused.
  if (!(in >> d.count >> unit) || (in >> extra) || d.count <= 0 || unit.size() != 1 ||
      std::string("SDWMY").find(unit[0]) == std::string::npos)
    throw std::invalid_argument("Invalid duration: " + text);
  d.unit = unit[0];
  return d;
}

std::int64_t parse_bar_size_seconds(const std::string& text) {
  // The settings TWS accepts, and only those ("7 mins" is refused like TWS refuses it).
  static const std::pair<const char*, std::int64_t> sizes[] = {
      {"1 secs", 1},       {"5 secs", 5},      {"10 secs", 10},   {"15 secs", 15},
      {"30 secs", 30},     {"1 min", 60},      {"2 mins", 120},   {"3 mins", 180},
      {"5 mins", 300},     {"10 mins", 600},   {"15 mins", 900},  {"20 mins", 1200},
      {"30 mins", 1800},   {"1 hour", 3600},   {"2 hours", 7200}, {"3 hours", 10800},
      {"4 hours", 14400},  {"8 hours", 28800}, {"1 day", 86400},  {"1 week", 604800},
      {"1 month", 2592000}};
  // The match is exact: "1 min" gives 60, but "1 mins" throws.
  for (const auto& [name, seconds] : sizes)
    if (text == name) return seconds;
  throw std::invalid_argument("Invalid bar size: " + text);
}

}  // namespace twssim
