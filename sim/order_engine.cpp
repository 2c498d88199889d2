/*
 * Keeps every order in one map and, per instrument, four sorted sides whose entries point into
 * that map. Placing an order either fills it on the spot or rests it and runs the current quote
 * over the book; later quotes fill whatever they cross, and a single order can also be filled up
 * or cancelled. Each fill goes through fill(), which books it on the shared account and appends
 * events to the caller's vector. Whoever ends an order must also take it off its side and lower
 * working_, because fill() does neither.
 */
#include "sim/order_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "sim/decimal_of.h"
#include "sim/price_grid.h"

namespace twssim {

// The tolerance is in ticks, not in price. With a tick of 0.01, 100.07 may divide to a hair off
// 10007 and still passes, while 100.005 gives 10000.5 and fails.
bool on_tick(double price, double min_tick) {
  const double ticks = price / min_tick;
  return std::abs(ticks - std::round(ticks)) < 1e-6;
}

// The account is held by reference and must outlive the engine.
OrderEngine::OrderEngine(OrderSetup setup, Account& account)
    : setup_(setup), account_(account), next_perm_id_(setup.first_perm_id) {}

// Copies the order's state, so events already queued keep the status they were made with when the
// order changes later in the same call.
OrderEvent OrderEngine::event(OrderEvent::Kind kind, const OrderState& order) const {
  OrderEvent e(kind);
  e.client_id = order.ticket.client_id;
  e.order = order;
  return e;
}

// Finished orders are found too, and an unknown id gives null. The pointer leads into the map, so
// later calls on the engine change what it shows.
const OrderState* OrderEngine::find(int client_id, int order_id) const {
  auto it = orders_.find({client_id, order_id});
  return it == orders_.end() ? nullptr : &it->second.state;
}

// With the default setup and no multiplier, 300 at 150 is a notional of 45000 and costs 9.00; 10
// at 150 would cost 0.30 and is raised to the minimum of 1.00. Since fill() asks once per fill,
// each partial fill pays at least the minimum.
double OrderEngine::commission_for(const Instrument& instrument, double quantity,
                                   double price) const {
  const double notional = quantity * price * instrument.multiplier_value();
  return std::max(setup_.commission_minimum,
                  std::round(notional * setup_.commission_rate * 100) / 100);
}

std::vector<std::pair<int, int>> OrderEngine::working_orders() const {
  std::vector<std::pair<int, int>> out;
  for (const auto& [key, entry] : orders_)
    if (entry.state.working()) out.push_back(key);
  return out;
}

std::vector<std::pair<int, int>> OrderEngine::all_orders() const {
  std::vector<std::pair<int, int>> out;
  out.reserve(orders_.size());
  for (const auto& [key, entry] : orders_) out.push_back(key);
  return out;
}

bool OrderEngine::has_working_orders() const {
  // A counter spares a walk over all orders, so every change into or out of a working status must
  // update it.
  return working_ > 0;
}

// Creates an empty book on first use. Books are keyed by the instrument's address, so tickets and
// quotes must refer to the same Instrument object, not to equal copies.
OrderEngine::Side* OrderEngine::side_of(const Instrument* instrument, BookPlace::Side side) {
  Book& book = books_[instrument];
  switch (side) {
    case BookPlace::Side::BuyLimit:
      return &book.buy_limits;
    case BookPlace::Side::SellLimit:
      return &book.sell_limits;
    case BookPlace::Side::BuyStop:
      return &book.buy_stops;
    case BookPlace::Side::SellStop:
      return &book.sell_stops;
    case BookPlace::Side::None:
      break;
  }
  return nullptr;
}

// The entry must not be on a side already. Keys are chosen so that the order to trigger first
// sorts first: buy limits of 101 and 100 get the keys -101 and -100, which puts 101 in front.
void OrderEngine::rest(const Key& key, Entry& entry) {
  const OrderTicket& t = entry.state.ticket;
  const bool buy = t.action == "BUY";
  BookPlace place;
  if (t.order_type == "LMT") {
    place = buy ? BookPlace{BookPlace::Side::BuyLimit, -t.limit_price}
                : BookPlace{BookPlace::Side::SellLimit, t.limit_price};
  } else if (t.order_type == "STP" && t.aux_price > 0) {
    place = buy ? BookPlace{BookPlace::Side::BuyStop, t.aux_price}
                : BookPlace{BookPlace::Side::SellStop, -t.aux_price};
  } else if (t.order_type == "MKT") {  // waiting for the open: a stop that any quote triggers
    constexpr double kAny = -std::numeric_limits<double>::infinity();
    place = BookPlace{buy ? BookPlace::Side::BuyStop : BookPlace::Side::SellStop, kAny};
  }
  // Remembered so that unrest() can find the order again. A stop without a positive stop price
  // keeps Side::None: it is working but on no side, so quotes pass it by.
  entry.place = place;
  if (Side* side = side_of(t.instrument, place.side))
    side->emplace(std::make_pair(place.key, key), &entry);
}

// Looks the order up by the stored key, not by the ticket's prices. Does nothing for an order on
// no side, so a second call is harmless.
void OrderEngine::unrest(const Key& key, Entry& entry) {
  if (Side* side = side_of(entry.state.ticket.instrument, entry.place.side))
    side->erase(std::make_pair(entry.place.key, key));
  entry.place = BookPlace{};
}

void OrderEngine::place(const OrderTicket& ticket, const QuoteValues& quote, std::int64_t now,
                        std::vector<OrderEvent>& out, bool market_open) {
  // Every rejection happens before anything is changed, so a refused modification leaves the
  // working order as it was.
  auto reject = [&](int code, std::string text) {
    OrderEvent e(OrderEvent::Kind::Error);
    e.client_id = ticket.client_id;
    e.order.ticket = ticket;
    e.error_code = code;
    e.error_text = std::move(text);
    out.push_back(std::move(e));
  };
  if (ticket.action != "BUY" && ticket.action != "SELL")
    return reject(387, "Unsupported order action: " + ticket.action);
  // Written as a negation so that NaN is refused along with zero and negative sizes.
  if (!(ticket.quantity > 0)) return reject(434, "The order size cannot be zero.");
  const bool limit = ticket.order_type == "LMT";
  if (!limit && ticket.order_type != "MKT" && ticket.order_type != "STP")
    return reject(387, "Unsupported order type for this exchange and security type.");
  if (limit && !on_tick(ticket.limit_price, ticket.instrument->min_tick)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "The price does not conform to the minimum price variation for this contract.");
    return reject(110, text);
  }

  const Key key(ticket.client_id, ticket.order_id);
  auto it = orders_.find(key);
  if (it != orders_.end()) {
    Entry& entry = it->second;
    // Finished orders stay in the map, so their ids cannot be used again by the same client.
    if (!entry.state.working()) return reject(103, "Duplicate order id");
    // The side is sorted by the old price, so the order has to leave it before rest() files it
    // under the new one.
    unrest(key, entry);
    // Only the size and the prices are taken over. What was already filled stays, so raising an
    // order of 100 with 40 filled to 150 leaves 110 to fill.
    entry.state.ticket.quantity = ticket.quantity;  // a modification of a working order
    entry.state.ticket.limit_price = ticket.limit_price;
    entry.state.ticket.aux_price = ticket.aux_price;
    out.push_back(event(OrderEvent::Kind::OpenOrder, entry.state));
    out.push_back(event(OrderEvent::Kind::OrderStatus, entry.state));
  } else {
    it = orders_.emplace(key, Entry{}).first;
    OrderState& order = it->second.state;
    order.ticket = ticket;
    order.perm_id = next_perm_id_++;
    order.status = "PreSubmitted";
    ++working_;
    out.push_back(event(OrderEvent::Kind::OpenOrder, order));
    out.push_back(event(OrderEvent::Kind::OrderStatus, order));
    order.status = "Submitted";
    out.push_back(event(OrderEvent::Kind::OpenOrder, order));
    out.push_back(event(OrderEvent::Kind::OrderStatus, order));
  }

  Entry& entry = it->second;
  OrderState& order = entry.state;
  if (order.ticket.order_type == "MKT" && market_open) {
    const double price = order.ticket.action == "BUY" ? quote.ask : quote.bid;
    const int parts = std::max(1, setup_.partial_fills);
    // The lower bound keeps the division by the lot below from dividing by zero.
    const double lot = std::max(order.ticket.instrument->size_increment, 1e-8);
    double left = order.remaining();
    // Each part is an even share of what is left, rounded down to whole lots, and the last takes
    // the rest: 100 in 3 parts with a lot of 1 gives 33, 33 and 34. A share that rounds to nothing
    // is skipped, so 2 in 3 parts gives 1 and 1.
    for (int n = parts; n >= 1 && left > 0; --n) {
      double q = n == 1 ? left : std::floor(left / n / lot) * lot;
      if (q <= 0) continue;
      fill(order, q, price, now, out);
      left = order.remaining();
    }
    if (!order.working()) --working_;
  } else {
    // Rested first even if it can fill at once, because on_quote() finds orders only through the
    // book. That call may fill other orders of the instrument too, and it does the clean-up for
    // those that finish.
    rest(key, entry);
    if (market_open) on_quote(*order.ticket.instrument, quote, now, out);
  }
}

void OrderEngine::on_quote(const Instrument& instrument, const QuoteValues& quote, std::int64_t now,
                           std::vector<OrderEvent>& out) {
  auto found = books_.find(&instrument);
  if (found == books_.end()) return;
  Book& book = found->second;
  // Only the front of each side can cross: walk it while it does.
  crossing_.clear();
  // Orders are collected first and filled later, because a finished order is erased from the very
  // side being walked. With an ask of 100.04 the bound for buy limits is about -100.04: a limit of
  // 100.05 has the key -100.05 and is taken, one of 100.03 ends the walk.
  const auto take = [&](Side& side, double bound) {
    for (auto e = side.begin(); e != side.end() && e->first.first <= bound; ++e)
      crossing_.push_back(e->second);
  };
  take(book.buy_limits, -quote.ask + 1e-12);
  take(book.sell_limits, quote.bid + 1e-12);
  take(book.buy_stops, quote.ask);
  take(book.sell_stops, -quote.bid);
  if (crossing_.empty()) return;
  // Fills go out in order-id order, whatever side they come from.
  std::sort(crossing_.begin(), crossing_.end(), [](const Entry* a, const Entry* b) {
    return std::make_pair(a->state.ticket.client_id, a->state.ticket.order_id) <
           std::make_pair(b->state.ticket.client_id, b->state.ticket.order_id);
  });
  for (Entry* entry : crossing_) {
    OrderState& order = entry->state;
    const bool buy = order.ticket.action == "BUY";
    const double touch = buy ? quote.ask : quote.bid;
    if (order.ticket.order_type == "LMT") {
      // Fill what the touch shows, at the better of limit and touch.
      const double size = buy ? quote.ask_size : quote.bid_size;
      // With partial fills on, a limit order takes no more than the size shown: 500 left against
      // an ask size of 200 fills 200, and 300 wait for a later quote.
      const double q =
          std::min(order.remaining(), setup_.partial_fills > 1 ? size : order.remaining());
      // A crossed limit is no better than the touch, so the touch is the better price: a buy at
      // 100.05 with the ask at 100.03 fills at 100.03.
      fill(order, q, touch, now, out);
    } else {
      // Stops and waiting market orders fill whole at the touch, not at the stop price: a sell
      // stop at 99 with the bid at 98.50 fills at 98.50.
      fill(order, order.remaining(), touch, now, out);
    }
    if (!order.working()) {
      // An order filled only in part keeps its place, since its trigger price has not changed.
      unrest({order.ticket.client_id, order.ticket.order_id}, *entry);
      --working_;
    }
  }
}

void OrderEngine::fill(OrderState& order, double quantity, double price, std::int64_t now,
                       std::vector<OrderEvent>& out) {
  const Instrument& inst = *order.ticket.instrument;
  quantity = on_increment(quantity, inst.size_increment);
  const double commission = commission_for(inst, quantity, price);
  const double signed_qty = order.ticket.action == "BUY" ? quantity : -quantity;
  const std::optional<double> realized = account_.apply_fill(inst, signed_qty, price, commission);

  // Prices reach here on the grid; the running average keeps short text too.
  order.average_price = average_price(
      (order.average_price * order.filled + price * quantity) / (order.filled + quantity),
      inst.min_tick);
  // Must follow the average above, which weighs the old average by the old filled size: 100 at
  // 10.00 and then 50 at 10.30 make 10.10.
  order.filled = on_increment(order.filled + quantity, inst.size_increment);
  order.last_fill_price = price;
  order.commission += commission;
  // The margin absorbs rounding noise in the sizes. Callers then test working() to see whether the
  // order is done.
  if (order.remaining() <= 1e-12) order.status = "Filled";

  FillReport f;
  char id[64];
  // The counter runs across all orders, so no two fills of this engine share an id; the tenth has
  // 0000000a in the middle.
  std::snprintf(id, sizeof id, "0000e1a7.%08llx.01.01",
                static_cast<unsigned long long>(next_exec_++));
  f.exec_id = id;
  f.time = now;
  f.shares = quantity;
  f.price = price;
  f.cum_qty = order.filled;
  f.avg_price = order.average_price;
  f.commission = commission;
  f.commission_currency = inst.currency;
  f.realized_pnl = realized;

  out.push_back(event(OrderEvent::Kind::OrderStatus, order));
  OrderEvent exec = event(OrderEvent::Kind::Execution, order);
  // The execution and the commission carry the same report, so their exec_id ties them together.
  exec.fill = f;
  out.push_back(exec);
  OrderEvent comm = event(OrderEvent::Kind::Commission, order);
  comm.fill = f;
  out.push_back(comm);
}

bool within_reach(const OrderState& order, const QuoteValues& quote) {
  const bool buy = order.ticket.action == "BUY";
  const double spread = quote.ask - quote.bid;
  if (order.ticket.order_type == "LMT")
    return buy ? order.ticket.limit_price >= quote.bid : order.ticket.limit_price <= quote.ask;
  // With a bid of 100.00 and an ask of 100.10, a buy stop is in reach up to 100.20 and a sell stop
  // down to 99.90.
  if (order.ticket.order_type == "STP")
    return buy ? order.ticket.aux_price <= quote.ask + spread
               : order.ticket.aux_price >= quote.bid - spread;
  return true;
}

void OrderEngine::fill_rest(int client_id, int order_id, const QuoteValues& quote, std::int64_t now,
                            std::vector<OrderEvent>& out) {
  auto it = orders_.find({client_id, order_id});
  if (it == orders_.end() || !it->second.state.working()) return;
  OrderState& order = it->second.state;
  // A limit fills at its price (the market reached it meanwhile), anything else at the touch.
  const double touch = order.ticket.action == "BUY" ? quote.ask : quote.bid;
  // Takes the whole remainder, whatever the partial-fill setting or the size shown.
  fill(order, order.remaining(),
       order.ticket.order_type == "LMT" ? order.ticket.limit_price : touch, now, out);
  if (!order.working()) {
    unrest(it->first, it->second);
    --working_;
  }
}

void OrderEngine::cancel(int client_id, int order_id, std::vector<OrderEvent>& out) {
  auto it = orders_.find({client_id, order_id});
  if (it == orders_.end() || !it->second.state.working()) {
    OrderEvent e(OrderEvent::Kind::Error);
    e.client_id = client_id;
    e.order.ticket.order_id = order_id;
    e.error_code = 10147;
    e.error_text =
        "OrderId " + std::to_string(order_id) + " that needs to be cancelled is not found.";
    // An order that is known but finished gets its own code and its final status in the text.
    if (it != end(orders_)) {
      e.error_code = 10148;
      e.error_text =
          "OrderId " + std::to_string(order_id) +
          " that needs to be cancelled cannot be cancelled, state: " + it->second.state.status +
          ".";
    }
    out.push_back(std::move(e));
    return;
  }
  unrest(it->first, it->second);
  --working_;
  OrderState& order = it->second.state;
  order.status = "Cancelled";
  out.push_back(event(OrderEvent::Kind::OrderStatus, order));
  // A successful cancel is reported twice: as a status, then as an error event with code 202.
  // Earlier fills stay in the order's figures.
  OrderEvent e = event(OrderEvent::Kind::Error, order);
  e.error_code = 202;
  e.error_text = "Order Canceled - reason:";
  out.push_back(std::move(e));
}

}  // namespace twssim
