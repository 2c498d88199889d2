// Ticks to quotes and order books (the MarketData subsystem, market_data.h). The callback thread
// alone writes ib_quotes and ib_orderbooks; the framework sees records only through the quote and
// orderbook maps, which hold their own copies, so a published record never changes under a reader.
// A security's ticks go through what was resolved for it once (its stored records, events
// and publishing handles), so a tick takes no lock and allocates nothing.
// A tick for an id no request holds is reported once per id and touches no table.
#include <charconv>
#include <cmath>
#include <mutex>
#include <system_error>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/market_data.h"
#include "tws/records/tick_type.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using tws::TickTypeEnum;
using velkor_trader::fmt;

bool _ib_price_ok(std::optional<double> price) {
  return price && *price > 0;  // false for NaN too
}

bool _ib_price_ok(std::string_view price) {
  double value = 0;
  const char* end = price.data() + price.size();
  const auto [ptr, ec] = std::from_chars(price.data(), end, value);
  return ec == std::errc() && ptr == end && _ib_price_ok(value);
}

// The callback thread's copy of the routes, after the framework thread changed them; on
// the first call also what each security's ticks touch.
[[gnu::noinline]] void MarketData::refresh_tick_routes() {
  tick_routes_version = ib_quotes_reqid.copy_routes(routes_scratch);
  tick_routes.assign(routes_scratch);
  last_tick_target = nullptr;
  if (!tick_targets.empty()) return;
  const auto& keys = ib_quotes.keys();
  tick_targets.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    TickTarget& t = tick_targets[i];
    t.security = &keys[i];
    t.quote = &ib_quotes.value(i);
    t.book = &ib_orderbooks.value(i);
    t.quote_done = &ib_quotes_done.value(i);
    t.book_done = &ib_orderbooks_done.value(i);
    t.fractional_sizes = &gw_.contracts().size_rule(keys[i]);
    t.quote_publisher = gw_.quote.publisher(keys[i]);
    t.book_publisher = gw_.orderbook.publisher(keys[i]);
  }
}

// What a tick for a market-data id touches, on the callback thread, without a lock; null
// for an id no request holds.
inline TickTarget* MarketData::tick_target(long reqId) {
  if (ib_quotes_reqid.version() != tick_routes_version) [[unlikely]] {
    refresh_tick_routes();
  }
  if (last_tick_target != nullptr && last_tick_id == reqId) return last_tick_target;
  const std::size_t* pos = tick_routes.find(reqId);
  if (pos == nullptr) return nullptr;
  last_tick_id = reqId;
  last_tick_target = &tick_targets[*pos];
  return last_tick_target;
}

namespace {

// A record is first made with its identifying fields only; ticks never refresh its time.
template <class Record>
Record new_record(const Security& security) {
  Record r;
  r.security = security;
  r.exchange = security.exchange;
  r.datetime = velkor_trader::now_local();
  return r;
}

}  // namespace

MarketData::MarketData(BrokerLink& gateway, const std::vector<Security>& securities)
    : gw_(gateway),
      ib_quotes_done(securities),
      ib_quotes(securities),
      ib_quotes_reqid(securities),
      ib_orderbooks_done(securities),
      ib_orderbooks(securities),
      ib_orderbooks_reqid(securities) {}

long MarketData::req_market_data(const tws::Contract& ib_contract, const Security& security) {
  const long reqId = gw_.gen_valid_id();
  const auto previous = ib_quotes_reqid.assign(reqId, security);
  ib_orderbooks_reqid.assign(reqId, security);
  // One stream per security: an earlier one would stream on under an id nothing keeps.
  if (previous) gw_.api->cancelMktData(*previous);
  // The route exists before the request leaves, so the first tick finds it.
  gw_.api->reqMktData(reqId, ib_contract, "", false, false, {});
  return reqId;
}

std::optional<long> MarketData::request_id(const Security& security) const {
  return ib_quotes_reqid.at(security);
}

std::optional<long> MarketData::orderbook_request_id(const Security& security) const {
  return ib_orderbooks_reqid.at(security);
}

std::optional<Security> MarketData::get_security_from_ib_quotes_reqid(long reqId) const {
  return ib_quotes_reqid.find_security(reqId);
}

velkor_trader::Event& MarketData::quote_done(const Security& security) {
  return ib_quotes_done.at(security);
}

velkor_trader::Event& MarketData::orderbook_done(const Security& security) {
  return ib_orderbooks_done.at(security);
}

const std::optional<Quote>& MarketData::stored_quote(const Security& security) const {
  return ib_quotes.at(security);
}

const std::optional<OrderBook>& MarketData::stored_orderbook(const Security& security) const {
  return ib_orderbooks.at(security);
}

MarketData::Stored MarketData::stored() const {
  Stored out;
  for (std::size_t i = 0; i < ib_quotes.size(); ++i) {
    out.quotes.push_back(ib_quotes.value(i));
    out.orderbooks.push_back(ib_orderbooks.value(i));
  }
  return out;
}

void MarketData::restore(const Stored& stored) {
  for (std::size_t i = 0; i < ib_quotes.size(); ++i) {
    ib_quotes.value(i) = stored.quotes[i];
    ib_orderbooks.value(i) = stored.orderbooks[i];
  }
}

void MarketData::cancel_all() {
  for (const Security& security : ib_quotes_reqid.keys()) {
    if (const auto id = ib_quotes_reqid.at(security)) gw_.api->cancelMktData(*id);
  }
}

void MarketData::forget_all() {
  for (const Security& security : ib_quotes_reqid.keys()) {
    ib_quotes_reqid.reset(security);
    ib_orderbooks_reqid.reset(security);
  }
}

bool MarketData::forget(const Security& security) {
  ib_orderbooks_reqid.reset(security);
  return ib_quotes_reqid.reset(security).has_value();
}

// The stored records change in place: only this thread sees them. The framework gets a copy
// through the publishing handles, which is what process_quote and process_orderbook put.
void MarketData::on_tick_price(long reqId, int tickType, double price) {
  TickTarget* t = tick_target(reqId);
  if (t == nullptr) return gw_.report_unmatched_request("tickPrice", reqId);

  // TWS answers: the subscription's wait ends at the first tick of any kind (a closed
  // market sends only the last session's figures, the close among them).
  t->quote_done->set();
  auto& stored_quote = *t->quote;
  if (!stored_quote) [[unlikely]] {
    stored_quote = new_record<Quote>(*t->security);
  }
  Quote& quote = *stored_quote;
  switch (tickType) {
    case TickTypeEnum::LAST:
      quote.last_price = price;
      break;
    case TickTypeEnum::BID:
      quote.bid_price = price;
      break;
    case TickTypeEnum::ASK:
      quote.ask_price = price;
      break;
    default:
      break;
  }
  if (_ib_price_ok(quote.last_price) ||
      (_ib_price_ok(quote.bid_price) && _ib_price_ok(quote.ask_price))) {
    t->quote_publisher.put(quote);
  }

  auto& stored_book = *t->book;
  if (!stored_book) [[unlikely]]
    stored_book = new_record<OrderBook>(*t->security);
  OrderBook& book = *stored_book;
  if (_ib_price_ok(price)) {
    if (tickType == TickTypeEnum::BID) book.bid_price_1 = price;
    if (tickType == TickTypeEnum::ASK) book.ask_price_1 = price;
  }
  if (_ib_price_ok(book.bid_price_1) && _ib_price_ok(book.ask_price_1) && book.bid_volume_1 != 0 &&
      book.ask_volume_1 != 0) {
    t->book_done->set();
    t->book_publisher.put(book);
  }
}

void MarketData::on_tick_size(long reqId, int tickType, tws::Decimal size) {
  TickTarget* t = tick_target(reqId);
  if (t == nullptr) return gw_.report_unmatched_request("tickSize", reqId);

  // Unset is 0; fractions truncate toward zero (0.5 gives 0), except for an instrument
  // traded in fractions, whose sizes are kept exactly.
  t->quote_done->set();
  const velkor_trader::Quantity size_int =
      brokerlink::kept_size(size, t->fractional_sizes->load(std::memory_order_relaxed));

  auto& stored_book = *t->book;
  if (!stored_book) [[unlikely]] {
    stored_book = new_record<OrderBook>(*t->security);
  }
  OrderBook& book = *stored_book;
  if (tickType == TickTypeEnum::BID_SIZE) book.bid_volume_1 = size_int;
  if (tickType == TickTypeEnum::ASK_SIZE) book.ask_volume_1 = size_int;
  if (book.bid_price_1 != 0 && book.ask_price_1 != 0 && book.bid_volume_1 != 0 &&
      book.ask_volume_1 != 0) {
    t->book_done->set();
    t->book_publisher.put(book);
  }
}

void BrokerLink::process_quote(const Quote& quote) {
  this->quote.put(quote.security, quote);
}

void BrokerLink::process_orderbook(const OrderBook& orderbook) {
  this->orderbook.put(orderbook.security, orderbook);
}

std::optional<Quote> BrokerLink::get_quote(const Security& security) {
  return quote.get(security, timeouts().quote_wait);
}

std::optional<OrderBook> BrokerLink::get_orderbook(const Security& security) {
  return orderbook.get(security, timeouts().quote_wait);
}

}  // namespace brokerlink
