// Trading hours as TWS writes them: sessions separated by ';', each
// "20270104:0930-20270104:1200" (older TWS: "20270104:0930-1200"), or "20270103:CLOSED".
#include "gateways/ib/brokerlink/market_hours.h"

#include <date/tz.h>

#include <charconv>
#include <vector>

#include "velkor_trader/fmt.h"

namespace brokerlink {

namespace {

using date::local_seconds;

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
  if (!h || !m || *h > 24 || *m > 59) return std::nullopt;
  return local_seconds(day) + std::chrono::hours(*h) + std::chrono::minutes(*m);
}

// "20270104:0930" (or "0930" on `day`).
std::optional<local_seconds> moment(std::string_view text, std::optional<date::local_days> day) {
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    day = day_of(text.substr(0, colon));
    text = text.substr(colon + 1);
  }
  if (!day) return std::nullopt;
  return time_on(*day, text);
}

struct Session {
  local_seconds open, close;
};

// Every session of the hours; empty when one of them does not read.
std::vector<Session> sessions_of(std::string_view hours) {
  std::vector<Session> out;
  while (!hours.empty()) {
    const auto semi = hours.find(';');
    const std::string_view item = hours.substr(0, semi);
    hours = semi == std::string_view::npos ? std::string_view() : hours.substr(semi + 1);
    if (item.empty() || item.ends_with(":CLOSED")) continue;
    const auto dash = item.find('-');
    if (dash == std::string_view::npos) return {};
    const auto start_text = item.substr(0, dash);
    const auto start_day = day_of(start_text.substr(0, start_text.find(':')));
    const auto open = moment(start_text, std::nullopt);
    const auto close = moment(item.substr(dash + 1), start_day);
    if (!open || !close) return {};
    out.push_back({*open, *close});
  }
  return out;
}

}  // namespace

std::optional<MarketClosed> market_closed(const tws::ContractDetails& details,
                                          std::chrono::sys_seconds now) {
  const date::time_zone* zone = zone_named(details.timeZoneId);
  if (!zone || details.tradingHours.empty()) return std::nullopt;
  const auto sessions = sessions_of(details.tradingHours);
  if (sessions.empty()) return std::nullopt;
  const local_seconds local = date::floor<std::chrono::seconds>(zone->to_local(now));
  std::optional<local_seconds> next;
  for (const Session& s : sessions) {
    if (s.open <= local && local < s.close) return std::nullopt;
    if (s.open > local && (!next || s.open < *next)) next = s.open;
  }
  // Hours that end before now (details cached days ago) say nothing about today.
  if (!next) return std::nullopt;
  return MarketClosed{date::format("%Y-%m-%d %H:%M", *next), details.timeZoneId};
}

std::string closed_market_line(std::string_view code, const MarketClosed& closed) {
  return velkor_trader::fmt(code, ": market closed until ", closed.next_open, " ", closed.zone,
                            "; realtime bars start then");
}

std::optional<std::chrono::sys_seconds> tws_time(std::string_view text) {
  // "YYYYMMDD HH:MM:SS zone"
  if (text.size() < 19 || text[8] != ' ' || text[11] != ':' || text[14] != ':' || text[17] != ' ') {
    return std::nullopt;
  }
  const auto day = day_of(text.substr(0, 8));
  const auto h = number(text.substr(9, 2)), m = number(text.substr(12, 2)),
             s = number(text.substr(15, 2));
  const date::time_zone* zone =
      text.size() > 18 ? zone_named(std::string(text.substr(18))) : nullptr;
  if (!day || !h || !m || !s || !zone) return std::nullopt;
  const local_seconds local = local_seconds(*day) + std::chrono::hours(*h) +
                              std::chrono::minutes(*m) + std::chrono::seconds(*s);
  return date::floor<std::chrono::seconds>(zone->to_sys(local, date::choose::earliest));
}

}  // namespace brokerlink
