// The bar module functions: reducing a run of 5-second bars to one bar, the TWS data type
// per security, and the checks on bar intervals. They take spans so the realtime handler
// reduces the tail of its buffer in place, without copying it first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tws/records/common.h"
#include "velkor_trader/datetime.h"
#include "velkor_trader/records.h"
#include "velkor_trader/security.h"

namespace brokerlink {

using velkor_trader::Bar;
using velkor_trader::DateTime;
using velkor_trader::Security;

// Over `bars`, oldest first. get_time_key, get_open and get_close of an empty run are a
// ValueError; get_high, get_low and get_volume give -inf, +inf and 0.
DateTime get_time_key(std::span<const Bar> bars);
double get_open(std::span<const Bar> bars);
double get_high(std::span<const Bar> bars);
double get_low(std::span<const Bar> bars);
double get_close(std::span<const Bar> bars);
double get_volume(std::span<const Bar> bars);

// The one alignment rule of minute bars, live and history alike, as TWS lays its history:
// windows of `length` seconds start at whole multiples of it counted from the Unix epoch
// (UTC). The UTC second at which the window holding second `start` ends.
std::int64_t window_end(std::int64_t start, std::int64_t length);

// "AGGTRADES" on the crypto exchanges, "MIDPOINT" for a Currency, else "TRADES".
std::string get_what_to_show(const Security& security);

// The two checks below are offered to strategies as module functions; the gateway itself
// calls neither.
// Whether the run spans exactly a complete interval of 5-second bars: from the first to the
// last bar bar_interval * 60 - 5 seconds. An empty run is a ValueError.
bool validate_bar_interval(std::span<const Bar> bars, std::int64_t bar_interval);

// 480 for "1min", 60 for "1day" (exactly those texts); else a ValueError.
std::int64_t get_default_bar_num_from_bar_interval(std::string_view bar_interval);

// The count of a label such as "15Min" or "1Day": the label with every `unit` removed, read
// as a whole number. A label without `unit` gives nothing; a rest that is no whole number
// is a ValueError naming the label.
std::optional<std::int64_t> bar_interval_count(std::string_view bar_interval,
                                               std::string_view unit);

// The whole part of a broker quantity, truncated towards zero; unset gives 0. A mantissa
// and scale always give a whole number in range, so this cannot fail.
std::int64_t whole_part(const tws::Decimal& quantity);

// A broker quantity exactly; unset gives 0.
velkor_trader::Quantity exact_size(const tws::Decimal& quantity);

// A volume as kept for its security (Contracts::kept_size) as the bar tables hold it; a
// negative one (TWS's -1 for bars that carry no volume) gives 0.
double as_bar_volume(const velkor_trader::Quantity& kept);

// A broker volume as the bar tables keep it: whole, the fraction dropped; unset or negative
// (TWS's -1 for bars that carry no volume) gives 0.
double whole_volume(const tws::Decimal& volume);

}  // namespace brokerlink
