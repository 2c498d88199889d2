/*
 * Converts between UTC instants, wall-clock DateTimes of the host and the date texts of a broker,
 * using the date library and its tz database. Texts go through read_forms, which yields either an
 * instant or a reading of the host's clock: broker_instant passes on the instant alone, while
 * try_parsing_datetime brings both to host time. Conversions from UTC use the zone that host_zone
 * keeps per thread. Inside, unreadable text is an empty optional; it becomes a ValueError in
 * try_parsing_datetime.
 */
#include "velkor_trader/datetime.h"

#include <date/date.h>
#include <date/tz.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <vector>

#include "velkor_trader/errors.h"

// fmt.h prints DateTime and so stands above this file: its messages are built by hand.

namespace velkor_trader {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// date's local_t is its own clock type; the count since the epoch means the same.
DateTime from_date_local(date::local_time<microseconds> t) {
  return DateTime(t.time_since_epoch());
}

// The way back, needed because date::format works on the library's own time types.
date::local_time<microseconds> to_date_local(DateTime t) {
  return date::local_time<microseconds>(t.time_since_epoch());
}

const date::time_zone* find_host_zone(const char* tz) {
  if (tz == nullptr || *tz == '\0') {
    try {
      return date::current_zone();
    } catch (const std::runtime_error&) {
      // No /etc/localtime: the C library then keeps time in UTC, and so do we.
      try {
        return date::locate_zone("Etc/UTC");
      } catch (const std::runtime_error& e) {
        throw ValueError(std::string("No tz database to read the host's time zone from: ") +
                         e.what());
      }
    }
  }
  // Both spellings the C library accepts are reduced to a plain name:
  // ":/usr/share/zoneinfo/Europe/Berlin" loses the colon, then the directory, and leaves
  // "Europe/Berlin". tz is not empty here, so front() is valid.
  std::string_view name(tz);
  if (name.front() == ':') name.remove_prefix(1);
  constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";
  if (name.substr(0, kZoneDir.size()) == kZoneDir) name.remove_prefix(kZoneDir.size());
  try {
    return date::locate_zone(name);
  } catch (const std::runtime_error&) {
    // A TZ that names no zone is an error, with no fallback to UTC; a rule such as "CET-1CEST"
    // ends here as well.
    throw ValueError("TZ=" + std::string(tz) + " is not a time zone name of the tz database");
  }
}

// Looking the zone up costs microseconds (current_zone() reads a symlink), and every tick
// asks for the time; so each thread keeps the zone of the TZ value it last saw.
const date::time_zone* host_zone() {
  // Per thread, so no lock is needed. A changed system zone goes unnoticed while TZ keeps its
  // value.
  thread_local std::string seen_tz;
  thread_local const date::time_zone* seen_zone = nullptr;
  const char* tz = std::getenv("TZ");
  std::string_view current = tz != nullptr ? tz : "";
  // The null test forces the first lookup, when an unset TZ would already equal the empty seen_tz.
  if (seen_zone == nullptr || current != seen_tz) {
    // The lookup comes before seen_tz is updated: if it throws, the old pair stays matched and the
    // next call looks again.
    seen_zone = find_host_zone(tz);
    seen_tz = current;
  }
  return seen_zone;
}

bool all_digits(std::string_view text) {
  // Without this, empty text would pass as a number and read_forms would take it for an epoch
  // count.
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

template <class Int>
std::optional<Int> to_int(std::string_view digits) {
  // Keeps out signs: from_chars alone would read "-5" into a signed type. Overflow is caught below
  // through ec.
  if (!all_digits(digits)) return std::nullopt;
  Int value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<date::year_month_day> parse_date(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  auto y = to_int<int>(text.substr(0, 4));
  auto m = to_int<unsigned>(text.substr(4, 2));
  auto d = to_int<unsigned>(text.substr(6, 2));
  if (!y || !m || !d) return std::nullopt;
  date::year_month_day ymd{date::year{*y}, date::month{*m}, date::day{*d}};
  // Digits alone do not make a date: 20240229 passes, 20230229 does not.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// "HH:MM:SS" as the time since midnight.
std::optional<seconds> parse_time(std::string_view text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  auto h = to_int<unsigned>(text.substr(0, 2));
  auto m = to_int<unsigned>(text.substr(3, 2));
  auto s = to_int<unsigned>(text.substr(6, 2));
  // 24:00:00 and a leap second such as 23:59:60 are refused.
  if (!h || !m || !s || *h > 23 || *m > 59 || *s > 59) return std::nullopt;
  return std::chrono::hours(*h) + std::chrono::minutes(*m) + seconds(*s);
}

// Strips tabs and line ends too, whereas split_blanks parts at spaces alone, so a tab inside the
// text makes the parse fail.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Splits at runs of blanks: executions carry two blanks between date and time.
std::vector<std::string_view> split_blanks(std::string_view text) {
  // The parts are views into text, which must outlive them.
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) parts.push_back(text.substr(start, i - start));
  }
  return parts;
}

// Plain calendar arithmetic with no zone consulted, so a time in an hour the host's clock skips is
// kept as written.
DateTime local_days_plus(const date::year_month_day& ymd, seconds time_of_day) {
  return from_date_local(date::local_days{ymd} + time_of_day);
}

// What a broker date text denotes: a UTC instant, or (without one) a reading of the host's
// clock.
struct BrokerReading {
  std::optional<std::chrono::sys_time<microseconds>> instant;
  // Meaningful just when instant is empty; otherwise it stays at its zero default.
  DateTime local{};
};

std::optional<BrokerReading> read_forms(std::string_view text) {
  // Eight digits are left for the date form: 20240315 is a day, while 1700000000 is seconds since
  // the epoch, 2023-11-14 22:13:20 UTC.
  if (all_digits(text) && text.size() != 8) {
    // Beyond eleven digits (the year 5138) a count is no broker time stamp.
    if (text.size() > 11) return std::nullopt;
    auto epoch = to_int<long long>(text);
    if (!epoch) return std::nullopt;
    return BrokerReading{std::chrono::sys_seconds(seconds(*epoch))};
  }
  // "20240315-09:30:00" is UTC. The same text with a blank is also 17 characters long, but the
  // test of the ninth character sends it on to the host-clock form.
  if (text.size() == 17 && text[8] == '-') {
    auto ymd = parse_date(text.substr(0, 8));
    auto tod = parse_time(text.substr(9));
    if (!ymd || !tod) return std::nullopt;
    return BrokerReading{std::chrono::sys_time<microseconds>(date::sys_days{*ymd} + *tod)};
  }
  auto parts = split_blanks(text);
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  auto ymd = parse_date(parts[0]);
  if (!ymd) return std::nullopt;
  // A bare date means midnight on the host's clock.
  if (parts.size() == 1) return BrokerReading{std::nullopt, local_days_plus(*ymd, seconds(0))};
  auto tod = parse_time(parts[1]);
  if (!tod) return std::nullopt;
  if (parts.size() == 2) return BrokerReading{std::nullopt, local_days_plus(*ymd, *tod)};
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(parts[2]);
  } catch (const std::runtime_error&) {
    // An unknown zone makes the text unreadable instead of letting the library's exception escape.
    return std::nullopt;
  }
  // A stamp in a skipped or repeated hour of that zone takes the earlier reading.
  auto zoned_local = date::local_days{*ymd} + *tod;
  // Without a choice to_sys throws for such stamps. 20241103 01:30:00 America/New_York occurs at
  // 05:30 and 06:30 UTC, and 05:30 is taken; a skipped time gives the instant of the clock change.
  auto instant = zone->to_sys(zoned_local, date::choose::earliest);
  return BrokerReading{std::chrono::sys_time<microseconds>(instant.time_since_epoch())};
}

std::optional<DateTime> parse_forms(std::string_view text) {
  const auto reading = read_forms(text);
  if (!reading) return std::nullopt;
  // This path needs the host's zone and can throw if TZ is bad; a host-clock reading does not.
  if (reading->instant) return local_from_utc(*reading->instant);
  return reading->local;
}

}  // namespace

std::string to_string(const DateTime& datetime) {
  auto t = to_date_local(datetime);
  // Whole seconds print without a fraction; otherwise six digits follow, as in 09:30:00.250000.
  // The floor drops nothing here, it just changes the precision that %T prints.
  if (t.time_since_epoch() % seconds(1) == microseconds(0)) {
    return date::format("%F %T", date::floor<seconds>(t));
  }
  return date::format("%F %T", t);
}

DateTime make_datetime(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                       unsigned second) {
  date::year_month_day ymd{date::year{year}, date::month{month}, date::day{day}};
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
    using std::to_string;
    // The using line is needed because this namespace's own to_string hides the standard one for
    // plain numbers.
    throw ValueError("Not a date and time: " + to_string(year) + "-" + to_string(month) + "-" +
                     to_string(day) + " " + to_string(hour) + ":" + to_string(minute) + ":" +
                     to_string(second));
  }
  return local_days_plus(ymd,
                         std::chrono::hours(hour) + std::chrono::minutes(minute) + seconds(second));
}

DateTime now_local() {
  return local_from_utc(
      std::chrono::time_point_cast<microseconds>(std::chrono::system_clock::now()));
}

// Not reversible in general: when clocks go back, two instants an hour apart give the same
// DateTime.
DateTime local_from_utc(std::chrono::sys_time<microseconds> instant) {
  date::sys_time<microseconds> utc(instant.time_since_epoch());
  return from_date_local(host_zone()->to_local(utc));
}

std::optional<std::chrono::sys_time<std::chrono::microseconds>> broker_instant(
    std::string_view text) {
  const auto reading = read_forms(trim(text));
  if (!reading) return std::nullopt;
  // Empty has two meanings: the text is unreadable, or it is valid but names no zone, like
  // "20240315 09:30:00".
  return reading->instant;
}

// Despite its name it throws on failure, quoting the text as it was given, before trimming.
DateTime try_parsing_datetime(std::string_view text) {
  if (auto parsed = parse_forms(trim(text))) return *parsed;
  throw ValueError("Can not parse date and time text '" + std::string(text) + "'");
}

}  // namespace velkor_trader
