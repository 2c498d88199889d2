// The framework's one time type: a local date and time of the host, without a zone, as
// broker stamps and bar times are used. Broker texts come in several forms; one parser
// turns each into this type, converting zoned and UTC stamps through the tz database.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velkor_trader {

using DateTime = std::chrono::local_time<std::chrono::microseconds>;

// "YYYY-MM-DD HH:MM:SS", with ".ffffff" appended only when there are microseconds.
std::string to_string(const DateTime& datetime);

// A local date and time from its fields; a field out of range is a ValueError.
DateTime make_datetime(int year, unsigned month, unsigned day, unsigned hour = 0,
                       unsigned minute = 0, unsigned second = 0);

// The host's local wall-clock time now.
DateTime now_local();

// The host's local time at a UTC instant. The host zone is TZ when set (a zone name,
// optionally with a leading ':'), else /etc/localtime.
DateTime local_from_utc(std::chrono::sys_time<std::chrono::microseconds> instant);

// The host's local date and time that a broker date text denotes:
//   "20221017"                         midnight of that local day
//   "20221017 10:00:00"                local time (one or more blanks between the parts)
//   "20221017 10:00:00 Asia/Hong_Kong" a time in that zone, converted to local time
//   "20221017-10:00:00"                a UTC time, converted to local time
//   "1665972000"                       whole epoch seconds (any digit run but eight digits)
// Anything else is a ValueError that quotes the text.
DateTime try_parsing_datetime(std::string_view text);

// The UTC instant a broker date text of the forms above names, when it names one: a time
// with its zone, a UTC time, epoch seconds (TWS's greeting writes its clock with its zone).
// Absent for a local reading ("20221017", "20221017 10:00:00"), for a zone this machine
// cannot place (TWS may write an abbreviation such as "EST") and for anything else.
std::optional<std::chrono::sys_time<std::chrono::microseconds>> broker_instant(
    std::string_view text);

}  // namespace velkor_trader
