// Time texts as TWS writes and reads them: "20261222 09:30:00 Asia/Hong_Kong" for bar and
// execution times, end times given with a zone name or in UTC ("20261222-01:30:00"), and the
// duration and bar-size settings of historical requests. Bad texts raise std::invalid_argument.
#pragma once

#include <cstdint>
#include <string>

#include "sim/clock.h"

namespace twssim {

// "YYYYMMDD HH:MM:SS {zone}", the wall time in `zone`.
std::string format_tws_time(std::int64_t epoch_seconds, const std::string& zone);
// "YYYYMMDD", the date in `zone`.
std::string format_tws_date(std::int64_t epoch_seconds, const std::string& zone);
// Epoch seconds of local midnight of the day that holds `epoch_seconds` in `zone`.
std::int64_t start_of_day(std::int64_t epoch_seconds, const std::string& zone);

// The local day (days since 1970-01-01 on the local calendar) that holds `epoch_seconds`.
std::int64_t local_day(std::int64_t epoch_seconds, const std::string& zone);
// Whether an endDateTime says its zone (or is empty, or in the UTC form).
bool names_a_zone(const std::string& end_date_time);

// endDateTime of a historical request; empty means `now`. Without a zone name the time is
// read in `default_zone`, like TWS reads it in the session's zone.
std::int64_t parse_end_date_time(const std::string& text, std::int64_t now,
                                 const std::string& default_zone);

struct Duration {
  std::int64_t count = 0;
  char unit = 'S';  // S, D, W, M, Y
  std::int64_t seconds() const;
};
Duration parse_duration(const std::string& text);  // "3600 S", "60 D", "2 W", "1 M", "1 Y"
std::int64_t parse_bar_size_seconds(const std::string& text);  // "5 secs", "1 min", "1 day" ...

}  // namespace twssim
