// The days an exchange does not trade: Saturdays and Sundays (crypto trades every day) and
// its holidays. Holidays come from rules per exchange that hold for any year (fixed dates,
// moved off the weekend where the exchange does so; Easter-based days; "third Monday")
// plus the days a scenario adds, such as the lunar holidays of Hong Kong.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/civil_date.h"
#include "sim/instrument.h"

namespace twssim {

// The exchange whose calendar an instrument follows: the listing exchange of a SMART route.
std::string calendar_exchange(const Instrument& instrument);

class Calendar {
 public:
  // `extra`: exchange name to YYYYMMDD days closed besides the built-in ones.
  explicit Calendar(const std::map<std::string, std::vector<std::string>>& extra = {});
  // The built-in days alone.
  static const Calendar& builtin();

  // Whether the instrument's exchange is closed all of `day` (its local day).
  bool closed(const Instrument& instrument, std::int64_t day) const;
  // The built-in and added holidays of `exchange` in `year`, as YYYYMMDD.
  std::vector<std::string> holidays(const std::string& exchange, int year) const;

 private:
  bool holiday(const std::string& exchange, std::int64_t day) const;
  std::map<std::string, std::set<std::int64_t>> extra_;
};

}  // namespace twssim
