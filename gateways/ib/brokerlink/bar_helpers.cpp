// Bar helpers: the reducers of a run of 5-second bars, the TWS data type per security and
// the interval checks. The gateway's bar paths live in realtime_bars.cpp,
// historical_bars.cpp and recent_data.cpp.
#include "gateways/ib/brokerlink/bar_helpers.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::Exchange;
using velkor_trader::fmt;
using velkor_trader::ValueError;

namespace {

void need_bars(std::span<const Bar> bars, const char* what) {
  if (bars.empty()) throw ValueError(fmt(what, ": no bars"));
}

}  // namespace

DateTime get_time_key(std::span<const Bar> bars) {
  need_bars(bars, "get_time_key");
  return bars.back().datetime;
}

double get_open(std::span<const Bar> bars) {
  need_bars(bars, "get_open");
  return bars.front().open;
}

double get_high(std::span<const Bar> bars) {
  double high = -std::numeric_limits<double>::infinity();
  for (const Bar& b : bars) {
    if (b.high > high) high = b.high;
  }
  return high;
}

double get_low(std::span<const Bar> bars) {
  double low = std::numeric_limits<double>::infinity();
  for (const Bar& b : bars) {
    if (b.low < low) low = b.low;
  }
  return low;
}

double get_close(std::span<const Bar> bars) {
  need_bars(bars, "get_close");
  return bars.back().close;
}

double get_volume(std::span<const Bar> bars) {
  double volume = 0;
  bool whole = true;
  for (const Bar& b : bars) {
    volume += b.volume;
    whole = whole && b.volume == std::trunc(b.volume);
  }
  if (whole || !std::isfinite(volume)) return volume;
  // Fractions (coin volumes) are summed as decimals, so 0.1 + 0.2 gives 0.3, not the
  // double next to it.
  try {
    velkor_trader::Quantity sum;
    for (const Bar& b : bars) sum += velkor_trader::Quantity::from_double(b.volume);
    return sum.to_double();
  } catch (const ValueError&) {
    return volume;  // beyond 18 decimals: no decimal to keep, the double sum is as good
  }
}

std::int64_t window_end(std::int64_t start, std::int64_t length) {
  const std::int64_t floor = start / length * length - (start % length < 0 ? length : 0);
  return floor + length;
}

std::string get_what_to_show(const Security& security) {
  if (security.exchange == Exchange::CRYPTO || security.exchange == Exchange::PAXOS) {
    return "AGGTRADES";
  }
  if (security.kind == velkor_trader::SecurityKind::Currency) return "MIDPOINT";
  return "TRADES";
}

bool validate_bar_interval(std::span<const Bar> bars, std::int64_t bar_interval) {
  need_bars(bars, "validate_bar_interval");
  return bars.back().datetime - bars.front().datetime ==
         std::chrono::seconds(bar_interval * 60 - 5);
}

std::int64_t get_default_bar_num_from_bar_interval(std::string_view bar_interval) {
  if (bar_interval == "1min") return 480;
  if (bar_interval == "1day") return 60;
  throw ValueError(fmt("bar_interval = ", bar_interval, " is not supported!"));
}

std::optional<std::int64_t> bar_interval_count(std::string_view bar_interval,
                                               std::string_view unit) {
  if (unit.empty() || bar_interval.find(unit) == std::string_view::npos) return std::nullopt;
  std::string rest;
  for (std::size_t i = 0; i < bar_interval.size();) {
    if (bar_interval.substr(i, unit.size()) == unit) {
      i += unit.size();
    } else {
      rest += bar_interval[i++];
    }
  }
  std::string_view digits = rest;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t count = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw ValueError(
        fmt("bar_interval=", bar_interval, ": '", rest, "' is not a whole number of ", unit));
  }
  return count;
}

std::int64_t whole_part(const tws::Decimal& quantity) {
  if (!quantity.is_set()) return 0;
  std::int64_t whole = quantity.mantissa();
  for (int i = 0; i < quantity.scale(); ++i) whole /= 10;  // towards zero: the fraction dropped
  return whole;
}

velkor_trader::Quantity exact_size(const tws::Decimal& quantity) {
  if (!quantity.is_set()) return 0;
  return velkor_trader::Quantity::decimal(quantity.mantissa(), quantity.scale());
}

double as_bar_volume(const velkor_trader::Quantity& kept) {
  // TWS writes -1 where a bar has no volume (MIDPOINT, BID and ASK bars): that is absent,
  // and twelve of them must not add up to a volume of -12.
  return kept < 0 ? 0.0 : kept.to_double();
}

double whole_volume(const tws::Decimal& volume) {
  return as_bar_volume(exact_size(volume).truncated());
}

}  // namespace brokerlink
