// State of the market-data subsystem that only its own files use: the tick route from a
// market-data request id to the security's position in the per-security tables, and what
// the callback thread keeps for itself (its copy of that route, the matching keys of the
// securities, the ids it already reported as unknown).
//
// Ticks come by the million per second, so the callback thread reads the route without a
// lock: the framework thread changes the shared map under the mutex and bumps `version`;
// the callback thread copies the map when the version moved, and otherwise looks up its
// own copy. Securities are few and requests rare, so the copy costs nothing that matters.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brokerlink {

class BrokerLink;

// `_ib_price_ok`: IB uses 0 / -1 as sentinels for unavailable tick prices. A price is usable
// when present, numeric and strictly greater than 0 (NaN is not).
bool _ib_price_ok(std::optional<double> price);
// The same for a price given as text: usable when the whole text reads as such a number.
bool _ib_price_ok(std::string_view price);

// Contains a callback whose request id matches no request (callback thread only): one
// console line for the first such callback of an id, nothing else touched.
void report_unmatched_request(BrokerLink& gateway, const char* callback, long reqId);

struct MarketDataState {
  // ---- shared (framework thread writes, callback thread reads) ----
  std::mutex mutex;
  std::unordered_map<long, std::size_t> quote_routes;  // guarded by mutex
  std::atomic<std::uint64_t> quote_routes_version{0};  // bumped under mutex

  // ---- callback thread only ----
  std::unordered_map<long, std::size_t> tick_routes;
  std::uint64_t tick_routes_version = 0;
  long last_tick_id = 0;
  std::size_t last_tick_pos = 0;
  bool last_tick_valid = false;

  // The four mapped fields of each security, in table order, worked out on the first
  // contract-details answer (the mapping rules are pure). Empty: the security has no
  // mapping (its rules fail), so no answer can match it.
  struct MatchKey {
    std::string symbol, sec_type, exchange, currency;
  };
  std::vector<std::optional<MatchKey>> match_keys;
  bool match_keys_ready = false;

  // Unknown request ids already reported, so a stream of stray ticks prints one line.
  static constexpr std::size_t kMaxReported = 4096;
  std::unordered_set<long> reported_unknown;
};

}  // namespace brokerlink
