// State of the market-data subsystem that only its own files use: the tick route from a
// market-data request id to the security's position in the per-security tables, and what
// the callback thread keeps for itself (its copy of that route, the matching keys of the
// securities, the ids it already reported as unknown).
//
// Ticks come by the million per second, so the callback thread reads the route without a
// lock: the framework thread changes the shared map under the mutex and bumps `version`;
// the callback thread rebuilds its own open-addressed copy when the version moved, and
// otherwise looks up that copy. Securities are few and requests rare, so the rebuild costs
// nothing that matters. Beside it, the callback thread keeps per security what a tick
// touches, resolved once: the stored records, the done events and the publishing handles.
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

#include "velkor_trader/blocking_dict.h"
#include "velkor_trader/event.h"
#include "velkor_trader/records.h"
#include "velkor_trader/security.h"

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

// Request id to security position: linear probing over a power-of-two table at most half
// full, so a lookup is a multiply and, nearly always, one compare.
class TickRoutes {
 public:
  void assign(const std::unordered_map<long, std::size_t>& routes) {
    std::size_t size = 8;
    while (size < 2 * routes.size()) size *= 2;
    shift_ = 64;
    for (std::size_t s = size; s > 1; s /= 2) --shift_;
    entries_.assign(size, Entry{});
    for (const auto& [id, pos] : routes) {
      std::size_t h = slot_of(id);
      while (entries_[h].used) h = (h + 1) & (size - 1);
      entries_[h] = {id, pos, true};
    }
  }
  const std::size_t* find(long id) const {
    if (entries_.empty()) return nullptr;
    const std::size_t mask = entries_.size() - 1;
    for (std::size_t h = slot_of(id);; h = (h + 1) & mask) {
      const Entry& e = entries_[h];
      if (!e.used) return nullptr;
      if (e.id == id) return &e.pos;
    }
  }

 private:
  struct Entry {
    long id = 0;
    std::size_t pos = 0;
    bool used = false;
  };
  std::size_t slot_of(long id) const {
    return static_cast<std::size_t>((static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ULL) >>
                                    shift_);
  }
  std::vector<Entry> entries_;
  int shift_ = 64;
};

// What a tick for one security touches (callback thread only), resolved on its first tick.
struct TickTarget {
  const velkor_trader::Security* security = nullptr;
  std::optional<velkor_trader::Quote>* quote = nullptr;  // the ib_quotes entry
  std::optional<velkor_trader::OrderBook>* book = nullptr;
  velkor_trader::Event* quote_done = nullptr;
  velkor_trader::Event* book_done = nullptr;
  const std::atomic<bool>* fractional_sizes = nullptr;  // the ib_fractional_sizes entry
  velkor_trader::BlockingDict<velkor_trader::Security, velkor_trader::Quote>::Publisher
      quote_publisher;
  velkor_trader::BlockingDict<velkor_trader::Security, velkor_trader::OrderBook>::Publisher
      book_publisher;
};

struct MarketDataState {
  // ---- shared (framework thread writes, callback thread reads) ----
  std::mutex mutex;
  std::unordered_map<long, std::size_t> quote_routes;  // guarded by mutex
  std::atomic<std::uint64_t> quote_routes_version{0};  // bumped under mutex

  // ---- callback thread only ----
  TickRoutes tick_routes;
  std::uint64_t tick_routes_version = 0;
  // A price tick's size tick follows it under the same id: the second lookup is this one.
  long last_tick_id = 0;
  TickTarget* last_tick_target = nullptr;
  std::vector<TickTarget> tick_targets;  // by security position; empty until the first tick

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
