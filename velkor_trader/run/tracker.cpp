/*
 * Follows the orders the host placed by polling the gateway's maps on the waiting thread. An order
 * enters with its current state as the baseline; pump() prints what differs from that and moves
 * the baseline forward. The waits at the end loop around pump(), so news keeps printing meanwhile.
 * working() and refused() read the gateway again, while count_status() goes by the state last
 * recorded.
 */
#include "velkor_trader/run/tracker.h"

#include <algorithm>
#include <thread>

#include "velkor_trader/console.h"
#include "velkor_trader/run/stop.h"
#include "velkor_trader/run/texts.h"

namespace velkor_trader::run {
namespace {

constexpr std::chrono::milliseconds kPoll{50};

}  // namespace

void Tracker::track(Live<Order> order) {
  // As the gateway holds it now (its reports may have come before place_order returned),
  // read and printed under the console, so the line never shows a state older than a report
  // line already printed.
  Order now;
  console_line_built([&] {
    now = current(order);
    return fmt("[velkor-run] order ", now.orderid, " ", order_text(now), ": ", status_text(now));
  });
  // The state just printed becomes the baseline, so pump() adds no line for this order until
  // something differs from it.
  orders_.push_back({order, now.status, now.filled_quantity});
}

Order Tracker::current(const Live<Order>& order) const {
  auto id = order.get().orderid;
  if (!id.empty()) {
    if (auto held = gateway_.orders.try_get(id)) return held->get();
  }
  return order.get();
}

void Tracker::pump() {
  for (auto& tracked : orders_) {
    console_line_built([&]() -> std::string {
      auto now = current(tracked.order);
      // A further partial fill can raise the quantity while the status stays the same, so both are
      // compared.
      if (now.status == tracked.status && now.filled_quantity == tracked.filled) return {};
      tracked.status = now.status;
      tracked.filled = now.filled_quantity;
      return fmt("[velkor-run] order ", now.orderid, " ", status_text(now));
    });
  }
  for (const auto& key : gateway_.deals.keys()) {
    if (!deals_seen_.insert(key).second) continue;
    if (auto deal = gateway_.deals.try_get(key)) {
      // The order's fill before this deal: the largest of its earlier deals.
      Quantity before;
      for (const auto& earlier : deals_of(deal->orderid)) {
        // Fills are cumulative: with an earlier deal at 0.125 and this one at 0.25, before is
        // 0.125 and the deal's own size is 0.125.
        before = std::max(before, earlier.filled_quantity);
      }
      std::optional<double> of;
      if (auto order = gateway_.orders.try_get(deal->orderid)) of = order->get().quantity;
      say(deal_text(*deal, before, of));
      // Stored only after the text is built, or deals_of() would count this deal among its own
      // predecessors and its size would come out as zero.
      deals_.push_back(*deal);
    }
  }
}

std::vector<Deal> Tracker::deals_of(const std::string& orderid) const {
  std::vector<Deal> found;
  for (const auto& deal : deals_) {
    if (deal.orderid == orderid) found.push_back(deal);
  }
  return found;
}

std::size_t Tracker::count_status(OrderStatus status) const {
  return static_cast<std::size_t>(std::count_if(orders_.begin(), orders_.end(),
                                                [&](const auto& t) { return t.status == status; }));
}

std::vector<Order> Tracker::working() const {
  std::vector<Order> found;
  for (const auto& tracked : orders_) {
    auto now = current(tracked.order);
    if (!is_final(now.status)) found.push_back(now);
  }
  return found;
}

std::vector<Order> Tracker::refused() const {
  std::vector<Order> found;
  for (const auto& tracked : orders_) {
    auto now = current(tracked.order);
    if (now.status == OrderStatus::FAILED ||
        (now.status == OrderStatus::CANCELLED && !cancels_.contains(now.orderid))) {
      found.push_back(now);
    }
  }
  return found;
}

std::optional<std::string> Tracker::interruption() const {
  if (int signal = stop_signal()) return fmt("stopped by ", signal_name(signal));
  // A gateway that reconnects by itself is away for a while, not gone.
  if (gateway_.reconnects()) return std::nullopt;
  if (auto lost = gateway_.connection_lost()) return fmt("connection lost: ", *lost);
  return std::nullopt;
}

bool is_final(OrderStatus status) {
  return status == OrderStatus::FILLED || status == OrderStatus::CANCELLED ||
         status == OrderStatus::FAILED;
}

// The condition is tested after each pump and before the deadline, so it is tried once even with a
// zero timeout, and a result that arrives together with an interruption still counts.
bool wait_until(Tracker& tracker, std::chrono::milliseconds timeout,
                const std::function<bool()>& done) {
  const auto until = Clock::now() + timeout;
  while (true) {
    tracker.pump();
    if (done()) return true;
    if (Clock::now() >= until || tracker.interruption()) return false;
    // The last sleep is cut to the time left: a 120 ms timeout sleeps roughly 50, 50 and 20 ms.
    std::this_thread::sleep_for(std::min<Clock::duration>(kPoll, until - Clock::now()));
  }
}

namespace {

// The lambda keeps the latest answer, so the one that ended the wait is returned without asking
// again; after a timeout or an interruption it is empty.
template <class Get>
auto wait_for_value(Tracker& tracker, std::chrono::milliseconds timeout, const Get& get) {
  decltype(get()) value;
  wait_until(tracker, timeout, [&] { return (value = get()).has_value(); });
  return value;
}

}  // namespace

std::optional<Quote> wait_for_quote(Tracker& tracker, const Security& security,
                                    std::chrono::milliseconds timeout) {
  return wait_for_value(tracker, timeout, [&] { return tracker.gateway().get_quote(security); });
}

std::optional<OrderBook> wait_for_book(Tracker& tracker, const Security& security,
                                       std::chrono::milliseconds timeout) {
  return wait_for_value(tracker, timeout,
                        [&] { return tracker.gateway().get_orderbook(security); });
}

}  // namespace velkor_trader::run
