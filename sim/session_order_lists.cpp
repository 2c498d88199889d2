// The order lists TWS keeps for the day: open orders (this client's, every client's, or the
// auto-bound ones of client 0), completed orders and executions with their filter, each list
// closed by its end message. They come from the core's log, so they hold what happened while
// the asking client was away too.
#include <algorithm>
#include <stdexcept>

#include "sim/decimal_of.h"
#include "sim/session_orders.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

using tws::IN;

}  // namespace

// Each working order as openOrder then orderStatus, in (client id, order id) order.
void OrderRequests::send_working_orders(bool every_client) {
  for (const auto& [key, record] : core_.trades.orders()) {
    if (!every_client && record.client_id != session_.client_id) continue;
    const OrderState* s = core_.orders.find(record.client_id, static_cast<int>(key.second));
    if (!s || !s->working()) continue;
    OrderEvent e(OrderEvent::Kind::OpenOrder);
    e.client_id = record.client_id;
    e.order = *s;
    send_order_event(e);
    e.kind = OrderEvent::Kind::OrderStatus;
    send_order_event(e);
  }
  tf::VersionOnly end;
  to_client_.send(IN::OPEN_ORDER_END, end);
}

// Client 0 sees every client's orders, as TWS shows them to it.
void OrderRequests::open_orders(Request&) {
  send_working_orders(session_.client_id == 0);
}

void OrderRequests::all_open_orders(Request&) {
  send_working_orders(true);
}

// Only client 0 may bind the orders placed in TWS itself; it then gets the open orders as
// reqOpenOrders gives them.
void OrderRequests::auto_open_orders(Request& q) {
  if (session_.client_id != 0)
    throw std::invalid_argument("auto bind of open orders needs client id 0");
  auto_bind_ = q.body_as<tf::ReqAutoOpenOrders>().bAutoBind;
  send_working_orders(true);
}

// Filled and cancelled orders of every client, in the order they ended.
void OrderRequests::completed_orders(Request&) {
  std::vector<const OrderRecord*> done;
  for (const auto& [key, record] : core_.trades.orders())
    if (record.completed_time != 0) done.push_back(&record);
  std::stable_sort(done.begin(), done.end(), [](const OrderRecord* a, const OrderRecord* b) {
    return a->completed_time < b->completed_time;
  });
  for (const OrderRecord* r : done) {
    const OrderState* s = core_.orders.find(r->client_id, static_cast<int>(r->order.orderId));
    tf::CompletedOrder m;
    m.contract = r->contract;
    m.order = r->order;
    if (s) {
      m.order.permId = s->perm_id;
      m.order.totalQuantity = decimal_of(s->ticket.quantity);
      m.order.filledQuantity = decimal_of(s->filled);
      m.orderState.status = s->status;
    }
    m.orderState.completedTime = format_tws_time(r->completed_time, core_.scenario.time_zone);
    m.orderState.completedStatus = r->completed_status;
    to_client_.send(IN::COMPLETED_ORDER, m);
  }
  tf::CompletedOrdersEnd end;
  to_client_.send(IN::COMPLETED_ORDERS_END, end);
}

// Every execution of the day that passes the filter, each with its commission report.
void OrderRequests::executions(Request& q) {
  const auto& m = q.body_as<tf::ReqExecutions>();
  const std::int64_t now = core_.now_seconds();
  for (const ExecutionRecord& x : core_.trades.executions()) {
    if (!passes_filter(x, m.filter, now, core_.scenario.time_zone)) continue;
    tf::ExecutionData report = x.report;
    report.reqId = m.reqId;
    to_client_.send(IN::EXECUTION_DATA, report);
    tf::CommissionAndFees commission = x.commission;
    to_client_.send(IN::COMMISSION_AND_FEES_REPORT, commission);
  }
  tf::ExecutionDataEnd end;
  end.reqId = m.reqId;
  to_client_.send(IN::EXECUTION_DATA_END, end);
}

}  // namespace twssim
