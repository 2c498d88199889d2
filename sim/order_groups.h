// Orders that depend on others, as TWS keeps them: a child (`parentId`) waits until its
// parent fills, the children of one parent are one-cancels-other (a bracket's take-profit
// and stop-loss), orders of one `ocaGroup` cancel or reduce each other by `ocaType`, and an
// order sent with `transmit` false waits until a transmitting order of its group arrives.
// Held orders are not in the order engine: the groups place them there when they may work.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/order_engine.h"

namespace twssim {

struct GroupedOrder {
  OrderTicket ticket;
  int parent_id = 0;
  std::string oca_group;
  int oca_type = 0;  // 1 cancel the others, 2 and 3 reduce them by the fill
  bool transmit = true;
};

class OrderGroups {
 public:
  // Puts an order into the engine (with the market as it is now).
  using Place = std::function<void(const OrderTicket&, std::vector<OrderEvent>&)>;

  OrderGroups(OrderEngine& engine, Place place) : engine_(engine), place_(std::move(place)) {}

  // A new order: releases the untransmitted orders of its group when it transmits, then
  // places it or holds it. Reports go into `out`.
  void add(const GroupedOrder& order, std::vector<OrderEvent>& out);
  // Cancels a held order; false when the order is not held.
  bool cancel_held(int client_id, int order_id, std::vector<OrderEvent>& out);
  // What routed events set off: children of a filled parent released, the other members of
  // a filled order's group cancelled or reduced, held children of a cancelled parent
  // cancelled.
  void after(const std::vector<OrderEvent>& events, std::vector<OrderEvent>& out);
  bool held(int client_id, int order_id) const { return held_.count({client_id, order_id}); }
  // Forgets the untransmitted orders of a client whose connection ended: nothing of them
  // reached the broker, and no later order of another connection may send them.
  void drop_untransmitted(int client_id);

 private:
  using Key = std::pair<int, int>;
  void transmit(const GroupedOrder& order, std::vector<OrderEvent>& out);
  bool same_group(const GroupedOrder& a, const GroupedOrder& b) const;
  void cancel_held_children(const Key& parent, std::vector<OrderEvent>& out);
  bool sibling_filled(const GroupedOrder& child) const;
  void report_cancelled(const OrderTicket& ticket, std::vector<OrderEvent>& out);

  OrderEngine& engine_;
  Place place_;
  std::map<Key, GroupedOrder> members_;  // every order with a parent, a group or untransmitted
  std::map<Key, GroupedOrder> held_;     // untransmitted, or waiting for its parent to fill
};

}  // namespace twssim
