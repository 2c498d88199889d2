// Trading hours as TWS writes them: sessions separated by ';', each
// "20270104:0930-20270104:1200" (older TWS: "20270104:0930-1200"), or "20270103:CLOSED".
#include "gateways/ib/brokerlink/market_hours.h"

#include <date/tz.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "velkor_trader/fmt.h"

namespace brokerlink {

namespace {

using date::local_seconds;

// Turns trading-hours text into sessions, then derives from them either UTC windows for bars or
// the time a closed market next opens. Both paths run through read_trading_hours, which cuts the
// text into items and hands them to session_of; a piece that does not parse travels up as an
// absent optional, not an exception. Sessions stay in the market's local seconds: trading_sessions
// converts them to UTC, while market_closed converts the current time to local instead. Without a
// known zone neither gives a result.
const date::time_zone* zone_named(const std::string& name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops quietly at the first non-digit, so "09x0" would read as 9 without the check
  // that the whole text was consumed.
  if (ec != std::errc() || at != end) return std::nullopt;
  return value;
}

// "20270104" -> that day.
std::optional<date::local_days> day_of(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  const auto y = number(text.substr(0, 4)), m = number(text.substr(4, 2)),
             d = number(text.substr(6, 2));
  if (!y || !m || !d) return std::nullopt;
  const date::year_month_day ymd{date::year(*y), date::month(static_cast<unsigned>(*m)),
                                 date::day(static_cast<unsigned>(*d))};
  if (!ymd.ok()) return std::nullopt;
  return date::local_days(ymd);
}

// "0930" on `day`.
std::optional<local_seconds> time_on(date::local_days day, std::string_view hhmm) {
  if (hhmm.size() != 4) return std::nullopt;
  const auto h = number(hhmm.substr(0, 2)), m = number(hhmm.substr(2, 2));
  // Hour 24 is let through so that "2400" means the midnight ending `day`: 20270104:2400 becomes
  // 2027-01-05 00:00.
  if (!h || !m || *h > 24 || *m > 59) return std::nullopt;
  return local_seconds(day) + std::chrono::hours(*h) + std::chrono::minutes(*m);
}

// "20270104:0930" (or "0930" on `day`).
std::optional<local_seconds> moment(std::string_view text, std::optional<date::local_days> day) {
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    // A date in the text replaces the caller's day even when it does not read, so a bad date fails
    // instead of falling back to the opening day.
    day = day_of(text.substr(0, colon));
    text = text.substr(colon + 1);
  }
  if (!day) return std::nullopt;
  return time_on(*day, text);
}

// "20270104:0930-20270104:1200" (or "...-1200" on the opening day) as local seconds.
std::optional<LocalSession> session_of(std::string_view item) {
  const auto dash = item.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto start_text = item.substr(0, dash);
  const auto start_day = day_of(start_text.substr(0, start_text.find(':')));
  const auto open = moment(start_text, std::nullopt);
  // Only the close may borrow the opening day: in "20270104:0930-1200" it becomes 12:00 on
  // 20270104. The order of open and close is not checked here.
  const auto close = moment(item.substr(dash + 1), start_day);
  if (!open || !close) return std::nullopt;
  return LocalSession{open->time_since_epoch().count(), close->time_since_epoch().count()};
}

}  // namespace

std::vector<LocalSession> read_trading_hours(std::string_view hours, bool* all_read) {
  std::vector<LocalSession> out;
  if (all_read) *all_read = true;
  while (!hours.empty()) {
    const auto semi = hours.find(';');
    const std::string_view item = hours.substr(0, semi);
    hours = semi == std::string_view::npos ? std::string_view() : hours.substr(semi + 1);
    // A closed day or an empty item, as after a trailing ';', counts as read and leaves `all_read`
    // true.
    if (item.empty() || item.ends_with(":CLOSED")) continue;
    if (const auto session = session_of(item)) {
      out.push_back(*session);
    } else if (all_read) {
      *all_read = false;
    }
  }
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> trading_sessions(
    std::string_view trading_hours, const std::string& time_zone_id) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  const date::time_zone* zone = zone_named(time_zone_id);
  if (!zone) return out;
  const auto utc = [zone](std::int64_t local) {
    // Without a choice, to_sys throws for a local time that a clock change repeats or skips;
    // `earliest` takes the first of two and the moment of the change for a skipped one.
    const auto sys =
        zone->to_sys(local_seconds(std::chrono::seconds(local)), date::choose::earliest);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  };
  for (const LocalSession& s : read_trading_hours(trading_hours)) {
    const auto open = utc(s.open), close = utc(s.close);
    // Compared after conversion, since a session lying wholly in a skipped hour shrinks to nothing
    // in UTC.
    if (open < close) out.emplace_back(open, close);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<MarketClosed> market_closed(const tws::ContractDetails& details,
                                          std::chrono::sys_seconds now) {
  const date::time_zone* zone = zone_named(details.timeZoneId);
  if (!zone || details.tradingHours.empty()) return std::nullopt;
  bool all_read = true;
  const auto sessions = read_trading_hours(details.tradingHours, &all_read);
  // An item that did not read might be the session running now, so one such item is enough to
  // withhold an answer.
  if (sessions.empty() || !all_read) return std::nullopt;
  const std::int64_t local =
      date::floor<std::chrono::seconds>(zone->to_local(now)).time_since_epoch().count();
  std::optional<std::int64_t> next;
  for (const LocalSession& s : sessions) {
    // The close is exclusive: with 09:30-12:00 and 13:00-16:00, at 12:00 sharp the market is
    // closed and `next` becomes 13:00.
    if (s.open <= local && local < s.close) return std::nullopt;
    if (s.open > local && (!next || s.open < *next)) next = s.open;
  }
  // Hours that end before now (details cached days ago) say nothing about today.
  if (!next) return std::nullopt;
  return MarketClosed{date::format("%Y-%m-%d %H:%M", local_seconds(std::chrono::seconds(*next))),
                      details.timeZoneId};
}

std::string closed_market_line(std::string_view code, const MarketClosed& closed) {
  return velkor_trader::fmt(code, ": market closed until ", closed.next_open, " ", closed.zone,
                            "; realtime bars start then");
}

}  // namespace brokerlink
