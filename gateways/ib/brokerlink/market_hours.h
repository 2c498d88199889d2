// Whether a contract's market is open, read from its contract details' trading hours and
// time zone. A closed market sends no realtime bar until it opens, so neither the start-up
// pass nor the supervisor's farm check may take that silence for a dead feed. When the
// hours cannot tell (none given, a zone unknown here, cached hours that end before now),
// the market counts as open: the gateway then waits as it would without them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "tws/records/records.h"

namespace brokerlink {

struct MarketClosed {
  std::string next_open;  // "2027-01-04 09:30" in the market's zone
  std::string zone;       // the details' time zone, as TWS names it
};

// Absent when the market is open at `now`, or when its hours cannot tell.
std::optional<MarketClosed> market_closed(const tws::ContractDetails& details,
                                          std::chrono::sys_seconds now);

// "HK.01157: market closed until 2027-01-04 09:30 Asia/Hong_Kong; realtime bars start then"
std::string closed_market_line(std::string_view code, const MarketClosed& closed);

// TWS's time in its greeting ("20270103 10:00:00 Asia/Hong_Kong"); absent when its zone is
// one this machine cannot place (TWS may write an abbreviation such as "EST").
std::optional<std::chrono::sys_seconds> tws_time(std::string_view text);

}  // namespace brokerlink
