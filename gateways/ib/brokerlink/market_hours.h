// A contract's trading hours, read in one place: as sessions for the bar windows, and as
// whether its market is open, with its contract details' time zone. A closed market sends
// no realtime bar until it opens, so neither the start-up pass nor the supervisor's farm
// check may take that silence for a dead feed. When the hours cannot tell (none given, a
// zone unknown here, cached hours that end before now), the market counts as open: the
// gateway then waits as it would without them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tws/records/records.h"

namespace brokerlink {

// One session of trading hours as its market's clock reads it: local seconds since the
// epoch, [open, close).
struct LocalSession {
  std::int64_t open = 0, close = 0;
};

// Every session of trading hours as TWS writes them: sessions separated by ';', each
// "20270104:0930-20270104:1200" (older TWS: "20270104:0930-1200"), or "20270103:CLOSED",
// which gives none. An item that does not read is left out; `all_read`, when given, says
// whether every item read.
std::vector<LocalSession> read_trading_hours(std::string_view hours, bool* all_read = nullptr);

// The sessions of a contract's trading hours in the zone `time_zone_id` as [open, close) in
// UTC seconds, oldest first, for the bar windows. Days marked CLOSED, items that do not read
// and an unknown zone give no session: bars then close by their windows alone.
std::vector<std::pair<std::int64_t, std::int64_t>> trading_sessions(
    std::string_view trading_hours, const std::string& time_zone_id);

struct MarketClosed {
  std::string next_open;  // "2027-01-04 09:30" in the market's zone
  std::string zone;       // the details' time zone, as TWS names it
};

// Absent when the market is open at `now`, or when its hours cannot tell (one of them does
// not read).
std::optional<MarketClosed> market_closed(const tws::ContractDetails& details,
                                          std::chrono::sys_seconds now);

// "HK.01157: market closed until 2027-01-04 09:30 Asia/Hong_Kong; realtime bars start then"
std::string closed_market_line(std::string_view code, const MarketClosed& closed);

}  // namespace brokerlink
