// The order requests of one session: placement, cancels and the global cancel
// (session_orders.cpp), the order lists of the day (session_order_lists.cpp), and the
// reports the core routes to the client that owns an order.
#pragma once

#include <string>

#include "sim/order_engine.h"
#include "sim/requests.h"
#include "sim/session_context.h"

namespace twssim {

class OrderRequests : SessionPart {
 public:
  using SessionPart::SessionPart;

  // Orders (session_orders.cpp).
  void place_order(Request& q);
  void cancel_order(Request& q);
  void global_cancel(Request& q);
  // Order lists from the day's log: open, completed, executions (session_order_lists.cpp).
  void open_orders(Request& q);
  void all_open_orders(Request& q);
  void auto_open_orders(Request& q);
  void completed_orders(Request& q);
  void executions(Request& q);

  // A report of an order of this client (or, to client 0, of any client's).
  void send_order_event(const OrderEvent& e);

 private:
  // The client whose order `order_id` a cancel from this session means.
  int owner_of(int order_id) const;
  // The client id this session's reports of `state` carry.
  int shown_client(const OrderState& state) const;
  // A what-if order: its margin and commission figures in an openOrder, nothing traded.
  void what_if(const tf::PlaceOrder& m, const Instrument& i, double quantity);
  void send_open_order(const OrderState& state, const std::string& status);
  void send_working_orders(bool every_client);

  bool auto_bind_ = false;  // reqAutoOpenOrders (client 0): TWS's own orders are bound to it
};

}  // namespace twssim
