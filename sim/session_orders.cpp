// Orders: placement, cancels, the open-order list, and the reports the order engine routes
// to the session that owns an order.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>

#include "sim/decimal_of.h"
#include "sim/session.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

constexpr double kMaxOrderSize = 1e15;

using tws::IN;

std::string number_text(double v) {
  if (v == tws::UNSET_DOUBLE) return "unset";
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", v);
  return text;
}

// What no broker takes: a size that is not a positive number, a limit or stop price that
// is not one. Empty when the order may go on.
std::string refusal(const tws::Order& o, double quantity) {
  if (!std::isfinite(quantity) || quantity < 0)
    return "The order size must be a positive number, not " + number_text(quantity) + ".";
  const auto bad_price = [](double p) {
    return p == tws::UNSET_DOUBLE || !std::isfinite(p) || p <= 0;
  };
  if (o.orderType == "LMT" && bad_price(o.lmtPrice))
    return "The limit price must be a positive number, not " + number_text(o.lmtPrice) + ".";
  if (o.orderType == "STP" && bad_price(o.auxPrice))
    return "The stop price must be a positive number, not " + number_text(o.auxPrice) + ".";
  return {};
}

}  // namespace

void Session::place_order(Request& q) {
  auto& m = std::get<tf::PlaceOrder>(q.body);
  const double quantity = m.order.totalQuantity.is_set() ? m.order.totalQuantity.to_double() : 0;
  // Sizes are doubles from here on and go back out as decimals; far beyond any real order
  // neither holds them exactly.
  if (std::abs(quantity) > kMaxOrderSize)
    throw std::invalid_argument("order size out of range: " + m.order.totalQuantity.to_string());
  const Instrument* i = resolve(m.contract, m.orderId);
  if (!i) return;
  // Order ids are ints (checked when decoded); the one after INT_MAX stays INT_MAX.
  core_.next_order_id =
      static_cast<int>(std::clamp<long>(m.orderId + 1, core_.next_order_id, INT_MAX));
  // Refused as TWS refuses it: an error for the order id, then a new order reads Inactive
  // (a working order keeps working unchanged).
  const bool zero = quantity == 0;
  if (const std::string why = zero ? std::string() : refusal(m.order, quantity);
      zero || !why.empty()) {
    if (zero)
      enc_.error(m.orderId, 434, "The order size cannot be zero.");
    else
      enc_.error(m.orderId, 201, "Order rejected - reason:" + why);
    const OrderState* working = core_.orders.find(client_id_, static_cast<int>(m.orderId));
    if (working && working->working()) return;
    tf::OrderStatus status;
    status.orderId = m.orderId;
    status.status = "Inactive";
    status.filled = dec(0);
    status.remaining = dec(std::isfinite(quantity) && quantity > 0 ? quantity : 0);
    status.clientId = client_id_;
    enc_.send(IN::ORDER_STATUS, status);
    return;
  }
  if (!core_.hours.empty() && !fits_board_lot(*i, quantity)) {
    enc_.error(m.orderId, kBoardLotError, board_lot_error(*i, quantity));
    return;
  }
  PlacedOrder placed;
  placed.contract = contract_of(*i);
  placed.order = m.order;
  placed.order.orderId = m.orderId;
  placed.order.clientId = client_id_;
  if (placed.order.account.empty()) placed.order.account = core_.account.id();
  placed_[m.orderId] = placed;

  OrderTicket t;
  t.client_id = client_id_;
  t.order_id = static_cast<int>(m.orderId);
  t.instrument = i;
  t.action = m.order.action;
  t.order_type = m.order.orderType;
  t.quantity = quantity;
  t.limit_price = m.order.lmtPrice == tws::UNSET_DOUBLE ? 0 : m.order.lmtPrice;
  t.aux_price = m.order.auxPrice == tws::UNSET_DOUBLE ? 0 : m.order.auxPrice;
  t.tif = m.order.tif;
  t.account = placed.order.account;
  std::vector<OrderEvent> events;
  core_.orders.place(t, core_.quote(*i), core_.now_seconds(), events, core_.trading(*i));
  core_.route(events);
}

void Session::cancel_order(Request& q) {
  std::vector<OrderEvent> events;
  core_.orders.cancel(client_id_, static_cast<int>(q.req_id), events);
  core_.route(events);
}

void Session::open_orders(Request&) {
  for (const auto& [order_id, placed] : placed_) {
    if (const OrderState* s = core_.orders.find(client_id_, static_cast<int>(order_id));
        s && s->working())
      send_open_order(*s, s->status);
  }
  tf::VersionOnly end;
  enc_.send(IN::OPEN_ORDER_END, end);
}

void Session::send_open_order(const OrderState& state, const std::string& status) {
  auto it = placed_.find(state.ticket.order_id);
  if (it == placed_.end()) return;
  tf::OpenOrder m;
  m.contract = it->second.contract;
  m.order = it->second.order;
  m.order.permId = state.perm_id;
  m.order.totalQuantity = dec(state.ticket.quantity);
  m.order.filledQuantity = dec(state.filled);
  m.orderState.status = status;
  m.orderState.commissionAndFeesCurrency = state.ticket.instrument->currency;
  enc_.send(IN::OPEN_ORDER, m);
}

void Session::send_order_event(const OrderEvent& e) {
  if (closed_ || closing_) return;
  const OrderState& o = e.order;
  switch (e.kind) {
    case OrderEvent::Kind::OpenOrder:
      return send_open_order(o, o.status);
    case OrderEvent::Kind::OrderStatus: {
      tf::OrderStatus m;
      m.orderId = o.ticket.order_id;
      m.status = o.status;
      m.filled = dec(o.filled);
      m.remaining = dec(o.remaining());
      m.avgFillPrice = o.average_price;
      m.permId = o.perm_id;
      m.lastFillPrice = o.last_fill_price;
      m.clientId = o.ticket.client_id;
      return enc_.send(IN::ORDER_STATUS, m);
    }
    case OrderEvent::Kind::Execution: {
      tf::ExecutionData m;
      m.reqId = -1;
      m.contract = contract_of(*o.ticket.instrument);
      auto& x = m.execution;
      x.orderId = o.ticket.order_id;
      x.execId = e.fill.exec_id;
      x.time = format_tws_time(e.fill.time, core_.scenario.time_zone);
      x.acctNumber = o.ticket.account;
      x.exchange = o.ticket.instrument->exchange == "SMART" ? o.ticket.instrument->primary_exchange
                                                            : o.ticket.instrument->exchange;
      x.side = o.ticket.action == "BUY" ? "BOT" : "SLD";
      x.shares = dec(e.fill.shares);
      x.price = e.fill.price;
      x.permId = o.perm_id;
      x.clientId = o.ticket.client_id;
      x.cumQty = dec(e.fill.cum_qty);
      x.avgPrice = e.fill.avg_price;
      x.lastLiquidity = 2;
      return enc_.send(IN::EXECUTION_DATA, m);
    }
    case OrderEvent::Kind::Commission: {
      tf::CommissionAndFees m;
      m.report.execId = e.fill.exec_id;
      m.report.commissionAndFees = e.fill.commission;
      m.report.currency = e.fill.commission_currency;
      // TWS leaves realized P&L unset on a fill that only opens a position.
      m.report.realizedPNL = e.fill.realized_pnl.value_or(tws::UNSET_DOUBLE);
      return enc_.send(IN::COMMISSION_AND_FEES_REPORT, m);
    }
    case OrderEvent::Kind::Error:
      return enc_.error(e.order.ticket.order_id, e.error_code, e.error_text);
  }
}

}  // namespace twssim
