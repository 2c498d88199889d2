// The market-data subsystem (`market_data()`, not to be confused with the framework's `quote`
// map it publishes into): per security the newest quote and order book built from ticks
// (`ib_quotes`, `ib_orderbooks`), the done events the subscription pass waits on
// (`ib_quotes_done`, `ib_orderbooks_done`), the market-data request ids (`ib_quotes_reqid`,
// and `ib_orderbooks_reqid` holding the same ids: one request serves both records), and the
// handlers of ticks and of TWS's refusal of a market-data request (market_data.cpp).
//
// The callback thread alone writes the stored quotes and books; the framework reads the
// published copies (BaseGateway's quote and orderbook maps). Ticks come by the million per
// second, so the callback thread reads the route from a market-data id to its security
// without a lock: the request book changes the shared routes under its lock and moves its
// version; the callback thread rebuilds its own open-addressed copy when the version moved,
// and otherwise looks up that copy. Securities are few and requests rare, so the rebuild
// costs nothing that matters. Beside it, the callback thread keeps per security what a tick
// touches, resolved once: the stored records, the done events and the publishing handles.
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
#include "tws/records/records.h"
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

class BrokerLink;

class MarketData {
 public:
  MarketData(BrokerLink& gateway, const std::vector<Security>& securities);

  // Asks for the security's market data (one stream per security: an earlier one is
  // cancelled); the route exists before the request leaves, so the first tick finds it.
  long req_market_data(const tws::Contract& ib_contract, const Security& security);
  // The security's market-data id now (the quote's and, the same id, the order book's),
  // and the security of an id.
  std::optional<long> request_id(const Security& security) const;
  std::optional<long> orderbook_request_id(const Security& security) const;
  std::optional<Security> get_security_from_ib_quotes_reqid(long reqId) const;
  // Set by the first tick of a stream / by a full order book; a refusal sets the first too.
  velkor_trader::Event& quote_done(const Security& security);
  velkor_trader::Event& orderbook_done(const Security& security);
  const std::vector<Security>& securities() const { return ib_quotes.keys(); }

  // The stored records as ticks built them. Callback thread, or a caller that knows it
  // is quiet (tests after the event they waited for, the handlers' fuzzer).
  const std::optional<velkor_trader::Quote>& stored_quote(const Security& security) const;
  const std::optional<velkor_trader::OrderBook>& stored_orderbook(const Security& security) const;
  // The handlers' fuzzer puts the stored records back between its inputs.
  struct Stored {
    std::vector<std::optional<velkor_trader::Quote>> quotes;
    std::vector<std::optional<velkor_trader::OrderBook>> orderbooks;
  };
  Stored stored() const;
  void restore(const Stored& stored);

  // Closing and reconnection: cancels every stream (close), or forgets every id (the
  // connection that carried them is gone), or forgets one security's id (true when it had
  // one; its late ticks then touch nothing).
  void cancel_all();
  void forget_all();
  bool forget(const Security& security);

  // ---- handlers (callback thread) ----
  void on_tick_price(long reqId, int tickType, double price);
  void on_tick_size(long reqId, int tickType, tws::Decimal size);
  // TWS refused market-data request `reqId`: when it is a current one, `record` keeps the
  // refusal, the id is dropped (never asked again, not cancelled at close) and the wait
  // woken. False: not a market-data request of ours.
  template <class Record>
  bool on_refusal(long reqId, Record record) {
    const auto entry = ib_quotes_reqid.forget(reqId);
    if (!entry) return false;
    ib_orderbooks_reqid.forget(reqId);
    record();
    ib_quotes_done.value(entry->position).set();
    return true;
  }

 private:
  TickTarget* tick_target(long reqId);
  void refresh_tick_routes();

  BrokerLink& gw_;
  SecurityTable<velkor_trader::Event> ib_quotes_done;
  SecurityTable<std::optional<velkor_trader::Quote>> ib_quotes;
  // The ticks route by ib_quotes_reqid alone.
  RequestBook ib_quotes_reqid;
  SecurityTable<velkor_trader::Event> ib_orderbooks_done;
  SecurityTable<std::optional<velkor_trader::OrderBook>> ib_orderbooks;
  // One market-data request serves the quote and the order book: this book holds the same
  // ids as ib_quotes_reqid, set and dropped with them.
  RequestBook ib_orderbooks_reqid;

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
