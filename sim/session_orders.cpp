// Orders: placement, cancels, and the reports the order engine routes to the session that
// owns an order.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/decimal_of.h"
#include "sim/session_orders.h"

namespace twssim {

namespace {

constexpr double kMaxOrderSize = 1e15;
constexpr int kOrderWaitsWarning = 399;
constexpr int kNotCancellable = 161;
constexpr int kValidationError = 321;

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

void OrderRequests::place_order(Request& q) {
  auto& m = q.body_as<tf::PlaceOrder>();
  const double quantity = m.order.totalQuantity.is_set() ? m.order.totalQuantity.to_double() : 0;
  // Sizes are doubles from here on and go back out as decimals; far beyond any real order
  // neither holds them exactly.
  if (std::abs(quantity) > kMaxOrderSize)
    throw std::invalid_argument("order size out of range: " + m.order.totalQuantity.to_string());
  const Instrument* i = session_.resolve(m.contract, m.orderId);
  if (!i) return;
  // An account this login does not manage: refused, nothing placed or reported.
  if (!m.order.account.empty() && m.order.account != core_.account.id()) {
    to_client_.error(
        m.orderId, kValidationError,
        "Error validating request.-'bN' : cause - Invalid account code: " + m.order.account);
    return;
  }
  core_.order_id_used(session_.client_id, m.orderId);
  // Refused as TWS refuses it: an error for the order id, then a new order reads Inactive
  // (a working order keeps working unchanged).
  const bool zero = quantity == 0;
  if (const std::string why = zero ? std::string() : refusal(m.order, quantity);
      zero || !why.empty()) {
    if (zero)
      to_client_.error(m.orderId, 434, "The order size cannot be zero.");
    else
      to_client_.error(m.orderId, 201, "Order rejected - reason:" + why);
    const OrderState* working = core_.orders.find(session_.client_id, static_cast<int>(m.orderId));
    if (working && working->working()) return;
    tf::OrderStatus status;
    status.orderId = m.orderId;
    status.status = "Inactive";
    status.filled = decimal_of(0);
    status.remaining = decimal_of(std::isfinite(quantity) && quantity > 0 ? quantity : 0);
    status.clientId = session_.client_id;
    to_client_.send(IN::ORDER_STATUS, status);
    return;
  }
  if (!core_.hours.empty() && !fits_board_lot(*i, quantity)) {
    to_client_.error(m.orderId, kBoardLotError, board_lot_error(*i, quantity));
    return;
  }
  if (m.order.whatIf) return what_if(m, *i, quantity);
  tws::Order placed = m.order;
  placed.orderId = m.orderId;
  placed.clientId = session_.client_id;
  if (placed.account.empty()) placed.account = core_.account.id();
  core_.trades.add_order(session_.client_id, contract_of(*i), placed);

  OrderTicket t;
  t.client_id = session_.client_id;
  t.order_id = static_cast<int>(m.orderId);
  t.instrument = i;
  t.action = m.order.action;
  t.order_type = m.order.orderType;
  t.quantity = quantity;
  t.limit_price = m.order.lmtPrice == tws::UNSET_DOUBLE ? 0 : m.order.lmtPrice;
  t.aux_price = m.order.auxPrice == tws::UNSET_DOUBLE ? 0 : m.order.auxPrice;
  t.tif = m.order.tif;
  t.account = placed.account;
  // A closed market takes the order and holds it till the open, saying so with its id.
  if (const auto until = core_.closed_until(*i)) {
    const std::string venue =
        (i->primary_exchange.empty() ? i->exchange : i->primary_exchange) +
        (i->trading_class.empty() || i->trading_class == i->symbol ? "" : "." + i->trading_class);
    to_client_.error(m.orderId, kOrderWaitsWarning,
                     "Order Message:\n" + m.order.action + " " + decimal_of(quantity).to_string() +
                         " " + i->symbol + " " + venue +
                         "\nWarning: your order will not be placed at the exchange until " +
                         *until);
  }
  GroupedOrder g;
  g.ticket = t;
  g.parent_id = static_cast<int>(m.order.parentId);
  g.oca_group = m.order.ocaGroup;
  g.oca_type = m.order.ocaType;
  g.transmit = m.order.transmit;
  std::vector<OrderEvent> events;
  core_.groups.add(g, events);
  core_.route(std::move(events));
}

void OrderRequests::what_if(const tf::PlaceOrder& m, const Instrument& i, double quantity) {
  // Never traded, never in the day's log: the account's margins now and after a fill, as
  // TWS's order preview reports them. The commission is that of the order's price (a limit
  // at its price); the fill is valued at the touch, as a limit far from the market fills
  // only once the market has come to it, so its preview shows no gain that no market gives.
  const QuoteValues quote = core_.quote(i);
  const bool buy = m.order.action == "BUY";
  const double touch = buy ? quote.ask : quote.bid;
  const double price = m.order.orderType == "LMT" && m.order.lmtPrice != tws::UNSET_DOUBLE
                           ? m.order.lmtPrice
                           : touch;
  const double commission = core_.orders.commission_for(i, quantity, price);
  const auto mark = [this](const Instrument& x) {
    return core_.model(x).mid_at(core_.now_seconds());
  };
  const Margins before = core_.account.margins(mark);
  Account after_fill = core_.account;
  after_fill.apply_fill(i, buy ? quantity : -quantity, touch, commission);
  const Margins after = after_fill.margins(mark);
  tf::OpenOrder out;
  out.contract = contract_of(i);
  out.order = m.order;
  out.order.orderId = m.orderId;
  out.order.clientId = session_.client_id;
  if (out.order.account.empty()) out.order.account = core_.account.id();
  auto& s = out.orderState;
  s.status = "PreSubmitted";
  s.initMarginBefore = before.init;
  s.maintMarginBefore = before.maint;
  s.equityWithLoanBefore = before.equity_with_loan;
  s.initMarginChange = after.init - before.init;
  s.maintMarginChange = after.maint - before.maint;
  s.equityWithLoanChange = after.equity_with_loan - before.equity_with_loan;
  s.initMarginAfter = after.init;
  s.maintMarginAfter = after.maint;
  s.equityWithLoanAfter = after.equity_with_loan;
  s.commissionAndFees = commission;
  s.minCommissionAndFees = commission;
  s.maxCommissionAndFees = commission;
  s.commissionAndFeesCurrency = i.currency;
  to_client_.send(IN::OPEN_ORDER, out);
}

void OrderRequests::global_cancel(Request&) {
  // Every working order of every client, each reported to the client that owns it; an
  // order already final gets TWS's 161 instead.
  std::vector<OrderEvent> events;
  for (const auto& [client, id] : core_.orders.all_orders()) {
    const OrderState* s = core_.orders.find(client, id);
    if (s->working()) {
      core_.orders.cancel(client, id, events);
      continue;
    }
    OrderEvent e(OrderEvent::Kind::Error);
    e.client_id = client;
    e.order = *s;
    e.error_code = kNotCancellable;
    e.error_text = "Cancel attempted when order is not in a cancellable state. Order permId =" +
                   std::to_string(s->perm_id);
    events.push_back(std::move(e));
  }
  core_.route(std::move(events));
}

int OrderRequests::owner_of(int order_id) const {
  // Client 0 may cancel another client's order: its own order of that id first, else the
  // working order of that id of the lowest client id.
  const OrderState* own = core_.orders.find(session_.client_id, order_id);
  if (session_.client_id != 0 || (own && own->working())) return session_.client_id;
  for (const auto& [client, id] : core_.orders.working_orders())
    if (id == order_id) return client;
  return session_.client_id;
}

void OrderRequests::cancel_order(Request& q) {
  std::vector<OrderEvent> events;
  const int id = static_cast<int>(q.req_id);
  const int owner = owner_of(id);
  if (core_.groups.cancel_held(owner, id, events)) return core_.route(std::move(events));
  // In the realism mode the rest of an order the market can reach sometimes fills while the
  // cancel is in flight: PendingCancel, the fill, then 10148 (state Filled), as TWS reports
  // the race.
  const OrderState* working = core_.orders.find(owner, id);
  if (core_.realism && working && working->working() &&
      core_.trading(*working->ticket.instrument) &&
      within_reach(*working, core_.quote(*working->ticket.instrument)) &&
      core_.realism->cancel_races_fill(*working)) {
    OrderEvent pending(OrderEvent::Kind::OrderStatus);
    pending.client_id = owner;
    pending.order = *working;
    pending.order.status = "PendingCancel";
    events.push_back(std::move(pending));
    core_.orders.fill_rest(owner, id, core_.quote(*working->ticket.instrument), core_.now_seconds(),
                           events);
  }
  core_.orders.cancel(owner, id, events);
  // Client 0 cancelling another client's order hears the 202 too (its status comes as
  // client 0's copy of the owner's reports).
  const bool foreign = owner != session_.client_id;
  const bool cancelled = foreign && !events.empty() && events.back().error_code == 202;
  core_.route(std::move(events));
  if (cancelled) to_client_.error(id, 202, "Order Canceled - reason:");
}

int OrderRequests::shown_client(const OrderState& state) const {
  // Client 0's reports carry client id 0 whoever placed the order, as TWS sends them.
  return session_.client_id == 0 ? 0 : state.ticket.client_id;
}

void OrderRequests::send_open_order(const OrderState& state, const std::string& status) {
  // From the day's log, so an order is reported whichever session of its client placed it.
  const OrderRecord* placed = core_.trades.order(state.ticket.client_id, state.ticket.order_id);
  if (!placed) return;
  tf::OpenOrder m;
  m.contract = placed->contract;
  m.order = placed->order;
  m.order.clientId = shown_client(state);
  m.order.permId = state.perm_id;
  m.order.totalQuantity = decimal_of(state.ticket.quantity);
  m.order.filledQuantity = decimal_of(state.filled);
  m.orderState.status = status;
  m.orderState.commissionAndFeesCurrency = state.ticket.instrument->currency;
  if (status == "Filled") m.orderState.commissionAndFees = state.commission;
  to_client_.send(IN::OPEN_ORDER, m);
}

void OrderRequests::send_order_event(const OrderEvent& e) {
  if (session_.closed || session_.closing) return;
  const OrderState& o = e.order;
  switch (e.kind) {
    case OrderEvent::Kind::OpenOrder:
      return send_open_order(o, o.status);
    case OrderEvent::Kind::OrderStatus: {
      tf::OrderStatus m;
      m.orderId = o.ticket.order_id;
      m.status = o.status;
      m.filled = decimal_of(o.filled);
      m.remaining = decimal_of(o.remaining());
      m.avgFillPrice = o.average_price;
      m.permId = o.perm_id;
      m.lastFillPrice = o.last_fill_price;
      m.clientId = shown_client(o);
      // A child's status names its parent, as its openOrder does.
      if (const OrderRecord* placed = core_.trades.order(o.ticket.client_id, o.ticket.order_id))
        m.parentId = placed->order.parentId;
      return to_client_.send(IN::ORDER_STATUS, m);
    }
    case OrderEvent::Kind::Execution: {
      tf::ExecutionData m =
          execution_report(e, core_.scenario.time_zone, core_.scenario.utc_execution_times);
      return to_client_.send(IN::EXECUTION_DATA, m);
    }
    case OrderEvent::Kind::Commission: {
      tf::CommissionAndFees m = commission_report(e);
      return to_client_.send(IN::COMMISSION_AND_FEES_REPORT, m);
    }
    case OrderEvent::Kind::Error:
      return to_client_.error(e.order.ticket.order_id, e.error_code, e.error_text);
  }
}

}  // namespace twssim
