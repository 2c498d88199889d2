// Bar times as result tables write them. bar_datetime is compared and joined as text, which
// is time order only for fixed-width fields, so a time must be one of
//   YYYY-MM-DD                      a daily bar
//   YYYY-MM-DD HH:MM[:SS[.digits]]  ('T' may stand for the blank)
//   HH:MM[:SS[.digits]]             a time of day alone
// with a real calendar day, hours 00-23, minutes 00-59 and seconds 00-60 (60 a leap second).
#pragma once

#include <optional>
#include <string_view>

namespace onmarket {

struct BarTime {
  std::optional<long long> day;            // days since 1970-01-01, when a date is given
  std::optional<long long> second_of_day;  // when a time of day is given
};

std::optional<BarTime> parse_bar_time(std::string_view text);

// The forms above in one line, for error messages.
inline constexpr std::string_view kBarTimeForms =
    "YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS[.fff]] or HH:MM[:SS[.fff]]";

}  // namespace onmarket
