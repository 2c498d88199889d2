// The quotes subsystem's state: per security the newest quote and order book built from
// ticks, the done events the subscription pass waits on, and the market-data request ids.
// Handlers: quotes.cpp.
//
// The callback thread alone writes ib_quotes and ib_orderbooks; the framework reads the
// published copies (BaseGateway's quote and orderbook maps). Ticks come by the million per
// second, so the callback thread reads the route from a market-data id to its security
// without a lock: ib_quotes_reqid (a RequestBook) changes the shared routes under its lock
// and moves its version; the callback thread rebuilds its own open-addressed copy when the
// version moved, and otherwise looks up that copy. Securities are few and requests rare, so
// the rebuild costs nothing that matters. Beside it, the callback thread keeps per security
// what a tick touches, resolved once: the stored records, the done events and the
// publishing handles.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gateways/ib/brokerlink/request_book.h"
#include "gateways/ib/brokerlink/tables.h"
#include "velkor_trader/blocking_dict.h"
#include "velkor_trader/event.h"
#include "velkor_trader/records.h"
#include "velkor_trader/security.h"

namespace brokerlink {

// `_ib_price_ok`: IB uses 0 / -1 as sentinels for unavailable tick prices. A price is usable
// when present, numeric and strictly greater than 0 (NaN is not).
bool _ib_price_ok(std::optional<double> price);
// The same for a price given as text: usable when the whole text reads as such a number.
bool _ib_price_ok(std::string_view price);

// Request id to security position: linear probing over a power-of-two table at most half
// full, so a lookup is a multiply and, nearly always, one compare.
class TickRoutes {
 public:
  void assign(const std::vector<std::pair<long, std::size_t>>& routes) {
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

struct QuotesState {
  explicit QuotesState(const std::vector<Security>& securities)
      : ib_quotes_done(securities),
        ib_quotes(securities),
        ib_quotes_reqid(securities),
        ib_orderbooks_done(securities),
        ib_orderbooks(securities) {}

  SecurityTable<velkor_trader::Event> ib_quotes_done;
  SecurityTable<std::optional<velkor_trader::Quote>> ib_quotes;
  // One market-data request serves the quote and the order book: one book of its ids.
  RequestBook ib_quotes_reqid;
  SecurityTable<velkor_trader::Event> ib_orderbooks_done;
  SecurityTable<std::optional<velkor_trader::OrderBook>> ib_orderbooks;
  const RequestBook& ib_orderbooks_reqid = ib_quotes_reqid;

  // ---- callback thread only ----
  // Its copy of ib_quotes_reqid's routes, as of the book's version `tick_routes_version`.
  TickRoutes tick_routes;
  std::uint64_t tick_routes_version = 0;
  std::vector<std::pair<long, std::size_t>> routes_scratch;
  // A price tick's size tick follows it under the same id: the second lookup is this one.
  long last_tick_id = 0;
  TickTarget* last_tick_target = nullptr;
  std::vector<TickTarget> tick_targets;  // by security position; empty until the first tick
};

}  // namespace brokerlink
