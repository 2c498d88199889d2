/*
 * Decides whether an exchange trades on a given day, with days held as counts from 1970-01-01. An
 * exchange name maps to a group, whose rules yield the holidays of one year; the days a scenario
 * added for that exchange name are joined to them. Instruments come in through their listing
 * exchange, and weekends are tested before holidays. Built-in days are computed afresh on each
 * query, so a Calendar stores only the added ones.
 */
#include "sim/calendar.h"

#include <algorithm>
#include <stdexcept>

namespace twssim {

namespace {

// 0 is Sunday.
int weekday(std::int64_t days) {
  // Day 0 was a Thursday, hence the 4. Adding 7 keeps the remainder positive before 1970: day -1
  // gives (-1 + 7 + 4) % 7 = 3, Wednesday.
  return static_cast<int>((days % 7 + 7 + 4) % 7);
}

// The n-th (1-based; 0 = last) given weekday of a month.
std::int64_t nth_weekday(int year, unsigned month, int wanted, int n) {
  if (n == 0) {
    const std::int64_t last =
        days_from_civil(month == 12 ? year + 1 : year, month == 12 ? 1 : month + 1, 1) - 1;
    // Steps back from the month's last day. For the last Monday of May 2026, the 31st is a Sunday,
    // (0 - 1 + 7) % 7 = 6, so the 25th.
    return last - (weekday(last) - wanted + 7) % 7;
  }
  const std::int64_t first = days_from_civil(year, month, 1);
  // Steps forward to the first match, then whole weeks. For the third Monday of January 2026, the
  // 1st is a Thursday, (1 - 4 + 7) % 7 = 4 gives the 5th, and 14 more days the 19th.
  return first + (wanted - weekday(first) + 7) % 7 + 7 * (n - 1);
}

// Easter Sunday (Gregorian, the anonymous algorithm).
std::int64_t easter(int y) {
  const int a = y % 19, b = y / 100, c = y % 100, d = b / 4, e = b % 4, f = (b + 8) / 25;
  const int g = (b - f + 1) / 3, h = (19 * a + b - d - g + 15) % 30, i = c / 4, k = c % 4;
  const int l = (32 + 2 * e + 2 * i - h - k) % 7, m = (a + 11 * h + 22 * l) / 451;
  const int month = (h + l - 7 * m + 114) / 31, day = (h + l - 7 * m + 114) % 31 + 1;
  return days_from_civil(y, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

// The US markets move a Saturday holiday to Friday and a Sunday one to Monday.
std::int64_t us_observed(std::int64_t day) {
  const int w = weekday(day);
  return w == 6 ? day - 1 : w == 0 ? day + 1 : day;
}

enum class Group { Us, Cme, HongKong, Forex, Other };

Group group_of(const std::string& exchange) {
  static const std::map<std::string, Group> groups = {
      {"NYSE", Group::Us},       {"NASDAQ", Group::Us},     {"ARCA", Group::Us},
      {"AMEX", Group::Us},       {"ISLAND", Group::Us},     {"BATS", Group::Us},
      {"IEX", Group::Us},        {"SMART", Group::Us},      {"CME", Group::Cme},
      {"CBOT", Group::Cme},      {"NYMEX", Group::Cme},     {"COMEX", Group::Cme},
      {"GLOBEX", Group::Cme},    {"SEHK", Group::HongKong}, {"HKFE", Group::HongKong},
      {"IDEALPRO", Group::Forex}};
  auto it = groups.find(exchange);
  // An unlisted exchange is no error; it gets the two fixed days of Group::Other.
  return it == groups.end() ? Group::Other : it->second;
}

// The days are neither sorted nor checked against weekends; callers search them or put them in a
// set.
std::vector<std::int64_t> builtin_holidays(Group group, int y) {
  const auto date = [y](unsigned m, unsigned d) { return days_from_civil(y, m, d); };
  switch (group) {
    case Group::Us: {
      std::vector<std::int64_t> days = {
          nth_weekday(y, 1, 1, 3),  nth_weekday(y, 2, 1, 3),  easter(y) - 2,
          nth_weekday(y, 5, 1, 0),  us_observed(date(7, 4)),  nth_weekday(y, 9, 1, 1),
          nth_weekday(y, 11, 4, 4), us_observed(date(12, 25))};
      // New Year's Day on a Saturday is not made up on the Friday before.
      if (weekday(date(1, 1)) != 6) days.push_back(us_observed(date(1, 1)));
      if (y >= 2022) days.push_back(us_observed(date(6, 19)));
      return days;
    }
    case Group::Cme: {
      std::vector<std::int64_t> days = {easter(y) - 2, us_observed(date(12, 25))};
      if (weekday(date(1, 1)) != 6) days.push_back(us_observed(date(1, 1)));
      return days;
    }
    case Group::HongKong: {
      // A holiday on a Sunday is taken on the next day that is not one already.
      std::vector<std::int64_t> days = {easter(y) - 2, easter(y) - 1, easter(y) + 1};
      for (const auto& [m, d] :
           {std::pair{1u, 1u}, {5u, 1u}, {7u, 1u}, {10u, 1u}, {12u, 25u}, {12u, 26u}}) {
        // The days already chosen matter, so the order of the list does too. In 2022, 25 December
        // is a Sunday and moves to the 26th; the 26th is then taken and moves to the 27th.
        std::int64_t day = date(m, d);
        if (weekday(day) == 0) ++day;
        while (std::find(days.begin(), days.end(), day) != days.end()) ++day;
        days.push_back(day);
      }
      return days;
    }
    case Group::Forex:
    case Group::Other:
      // These stay on their date even when it falls on a weekend.
      return {date(1, 1), date(12, 25)};
  }
  return {};
}

}  // namespace

// A SMART instrument without a primary exchange keeps "SMART", which group_of treats as a US
// exchange.
std::string calendar_exchange(const Instrument& i) {
  return i.exchange == "SMART" && !i.primary_exchange.empty() ? i.primary_exchange : i.exchange;
}

// A malformed day makes days_of_yyyymmdd throw, so no Calendar is built from bad input.
Calendar::Calendar(const std::map<std::string, std::vector<std::string>>& extra) {
  for (const auto& [exchange, days] : extra)
    for (const auto& text : days) extra_[exchange].insert(days_of_yyyymmdd(text));
}

const Calendar& Calendar::builtin() {
  static const Calendar calendar;
  return calendar;
}

bool Calendar::holiday(const std::string& exchange, std::int64_t day) const {
  // Added days match the exact exchange name: one given for NYSE does not close NASDAQ, though
  // both share the built-in rules.
  if (auto it = extra_.find(exchange); it != extra_.end() && it->second.count(day)) return true;
  const auto days = builtin_holidays(group_of(exchange), civil_from_days(day).year);
  return std::find(days.begin(), days.end(), day) != days.end();
}

bool Calendar::closed(const Instrument& i, std::int64_t day) const {
  if (i.sec_type == "CRYPTO") return false;
  const int w = weekday(day);
  return w == 0 || w == 6 || holiday(calendar_exchange(i), day);
}

std::vector<std::string> Calendar::holidays(const std::string& exchange, int year) const {
  // The set puts the days in date order and drops an added day that is also built in.
  std::set<std::int64_t> days;
  for (std::int64_t d : builtin_holidays(group_of(exchange), year)) days.insert(d);
  if (auto it = extra_.find(exchange); it != extra_.end())
    for (std::int64_t d : it->second)
      if (civil_from_days(d).year == year) days.insert(d);
  std::vector<std::string> out;
  for (std::int64_t d : days) out.push_back(yyyymmdd_of(d));
  return out;
}

}  // namespace twssim
