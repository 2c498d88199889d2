// What the broker reports back while the host waits: each order's status changes and each new
// deal, printed as they appear in the gateway's hand-over maps; and what ends every wait early,
// a stop signal or a lost connection. The host calls pump() from every wait, on its own
// thread: the maps and the live order records are safe to read while the callback thread
// writes them.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "velkor_trader/base_gateway.h"

namespace velkor_trader::run {

class Tracker {
 public:
  explicit Tracker(BaseGateway& gateway) : gateway_(gateway) {}

  BaseGateway& gateway() const { return gateway_; }

  void track(Live<Order> order);
  // The host asked for this order's cancellation: its CANCELLED is no refusal.
  void cancel_requested(const std::string& orderid) { cancels_.insert(orderid); }

  // The record as the gateway holds it now: the one under its id, else the caller's handle.
  Order current(const Live<Order>& order) const;

  void pump();

  // Deals of one framework order id so far.
  std::vector<Deal> deals_of(const std::string& orderid) const;
  std::size_t deal_count() const { return deals_.size(); }
  std::size_t order_count() const { return orders_.size(); }
  std::size_t count_status(OrderStatus status) const;
  // Orders that have not ended: they stay at the broker after this program ends.
  std::vector<Order> working() const;
  // Orders that the broker refused or failed: FAILED, or CANCELLED unasked.
  std::vector<Order> refused() const;

  // Why waiting is pointless now: a stop signal ("stopped by SIGTERM") or the gateway's
  // lost connection ("connection lost: ..."); absent while neither.
  std::optional<std::string> interruption() const;

 private:
  struct Tracked {
    Live<Order> order;
    OrderStatus status;
    Quantity filled;
  };
  BaseGateway& gateway_;
  std::vector<Tracked> orders_;
  std::set<std::string> cancels_;
  std::set<std::string> deals_seen_;
  std::vector<Deal> deals_;
};

bool is_final(OrderStatus status);

// Waits until `done` holds, reporting broker news meanwhile; false when `timeout` ran out or
// the tracker's interruption() ended the wait.
bool wait_until(Tracker& tracker, std::chrono::milliseconds timeout,
                const std::function<bool()>& done);

// Asks the gateway until it has a quote (or book), or `timeout` ran out: one arrives some time
// after the subscription.
std::optional<Quote> wait_for_quote(Tracker& tracker, const Security& security,
                                    std::chrono::milliseconds timeout);
std::optional<OrderBook> wait_for_book(Tracker& tracker, const Security& security,
                                       std::chrono::milliseconds timeout);

}  // namespace velkor_trader::run
