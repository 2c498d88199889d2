// The trading subsystem (trading.h): order placement and cancellation (framework thread),
// and the broker's reports on orders: open orders, status, executions, commissions, TWS's
// refusals (callback thread). A report never waits on
// the callback thread: what it needs has either arrived before it, on the same thread, or
// will arrive after it. So an execution that comes before its order's permanent id is
// kept and becomes its deal when the id arrives, instead of stalling the loop and then
// being dropped.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/order_conversions.h"
#include "gateways/ib/brokerlink/supervisor.h"
#include "gateways/ib/brokerlink/trading.h"
#include "gateways/ib/brokerlink/waiting.h"
#include "velkor_trader/datetime.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

double quantity_of(const tws::Decimal& quantity) {
  if (!quantity.is_set()) return 0.0;
  const double value = quantity.to_double();
  return std::isfinite(value) ? value : 0.0;
}

namespace {

std::string id_text(long long id) {
  return std::to_string(id);
}

// How far a status moves an order: a report may move it forward, never back, and a final
// status (filled, cancelled, failed) stays. A pending cancel is as live as submitted: TWS
// answers a refused cancel with Submitted again.
constexpr int kFinalRank = 3;
int status_rank(VKOrderStatus status) {
  switch (status) {
    case VKOrderStatus::SUBMITTING:
      return 1;
    case VKOrderStatus::FILLED:
    case VKOrderStatus::CANCELLED:
    case VKOrderStatus::FAILED:
      return kFinalRank;
    default:
      return 2;  // SUBMITTED, and UNKNOWN (PendingCancel, ApiCancelled)
  }
}

// "0000e0d5.69dd7411.01.02": the execution "0000e0d5.69dd7411.01" in its second revision.
// An id without a hexadecimal last part is its own execution, revision 0.
std::pair<std::string, int> execution_revision(const std::string& execId) {
  const auto dot = execId.rfind('.');
  if (dot == std::string::npos || dot + 1 == execId.size()) return {execId, 0};
  int revision = 0;
  const char* first = execId.data() + dot + 1;
  const char* last = execId.data() + execId.size();
  const auto [end, ec] = std::from_chars(first, last, revision, 16);
  if (ec != std::errc() || end != last) return {execId, 0};
  return {execId.substr(0, dot), revision};
}

// Our client id: TWS reports on every order of the account to a client that may see them,
// and order ids are counted per client, so another client's order 5 is not our order 5.
long long our_client_id(const BrokerLink& gw) {
  return gw.ib_settings().get_int("clientid");
}

bool foreign(const BrokerLink& gw, const char* report, long orderId, long long permId,
             int clientId) {
  if (clientId == our_client_id(gw)) return false;
  gw.say(fmt("[", report, "] orderId=", orderId, " permId=", permId, " clientId=", clientId,
             " ignored: another client's order"));
  return true;
}

// A table's entries in its order, and the table made again from them (the framework's
// maps have no erase: made again in place).
template <class Dict, class Entries>
void take(const Dict& dict, Entries& entries) {
  for (const auto& key : dict.keys()) {
    if (auto value = dict.try_get(key)) entries.emplace_back(key, std::move(*value));
  }
}

template <class Dict, class Entries>
void refill(Dict& dict, const Entries& entries) {
  dict.~Dict();
  new (&dict) Dict();
  for (const auto& [key, value] : entries) dict.put(key, value);
}

}  // namespace

// The permanent id's text and the order record of a TWS order id, once both are known.
// The record is the one `place_order` stored under the TWS order id before sending, and
// later under the permanent id too.
std::optional<std::pair<std::string, Live<Order>>> Trading::known_order(long order_reqId) const {
  const auto perm = ib_orderids.try_get(order_reqId);
  if (!perm) return std::nullopt;
  std::string orderid = id_text(*perm);
  auto order = gw_.orders.try_get(orderid);
  if (!order) order = gw_.orders.try_get(id_text(order_reqId));
  if (!order) return std::nullopt;
  // The id the order is filed under wins over a later report's: a deal must name an order
  // the framework's table holds.
  if (auto own = order->read([](const Order& o) { return o.orderid; }); !own.empty()) {
    orderid = std::move(own);
  }
  return std::make_pair(std::move(orderid), std::move(*order));
}

// The id of the deal an execution (its id without the revision) is or will be filed under:
// the first revision booked or kept; none for an execution not seen yet. Under deals_mutex_.
std::optional<std::string> Trading::deal_key_of(const std::string& execution) const {
  if (const auto it = books_.booked_executions.find(execution);
      it != books_.booked_executions.end()) {
    return it->second.key;
  }
  for (const auto& [reqId, kept] : books_.pending_deals) {
    for (const auto& k : kept) {
      if (execution_revision(k.deal.dealid).first == execution) return k.deal.dealid;
    }
  }
  return std::nullopt;
}

// Completes a deal from its order's record and hands it to the framework. A correction
// of an execution already booked replaces its deal (filed under the first id booked) and,
// when it corrects the order's latest fill, the order's fill figures; an execution older
// than the one booked changes nothing. Under deals_mutex_.
void Trading::store_deal(long order_reqId, velkor_trader::Deal deal, const tws::Decimal& deal_size,
                         const std::string& orderid, Live<Order> order) {
  order.read([&](const Order& o) {
    deal.security = o.security;
    deal.direction = o.direction;
    deal.offset = o.offset;
    deal.order_type = o.order_type;
    return 0;
  });
  deal.orderid = orderid;
  deal.filled_quantity = gw_.contracts().kept_size(deal.security, deal_size);
  const auto [execution, revision] = execution_revision(deal.dealid);
  auto& booked = books_.booked_executions;
  const auto it = booked.find(execution);
  if (it == booked.end()) {
    booked.emplace(execution,
                   BookedExecution{deal.dealid, deal.dealid, revision, deal.filled_quantity});
  } else if (revision < it->second.revision) {
    gw_.say(
        fmt("[process_deal] execId=", deal.dealid, " ignored: corrected by ", it->second.exec_id));
    return;
  } else if (revision > it->second.revision) {
    auto& b = it->second;
    gw_.say(fmt("[process_deal] execId=", deal.dealid, " corrects ", b.exec_id, ": ",
                deal.filled_quantity, " @ ", deal.filled_avg_price, " replaces deal ", b.key));
    order.update([&](Order& o) {
      if (o.filled_quantity != b.cum_qty) return 0;  // a later fill has moved the order on
      o.filled_quantity = deal.filled_quantity;
      o.filled_avg_price = deal.filled_avg_price;
      std::lock_guard lock(progress_mutex_);
      books_.progress[order_reqId].filled = deal.filled_quantity;
      return 0;
    });
    b.exec_id = deal.dealid;
    b.revision = revision;
    b.cum_qty = deal.filled_quantity;
  }
  deal.dealid = booked.at(execution).key;
  auto [last, fresh] =
      books_.last_fills.try_emplace(order_reqId, deal.filled_quantity, deal.filled_avg_price);
  if (!fresh && deal.filled_quantity >= last->second.first) {
    last->second = {deal.filled_quantity, deal.filled_avg_price};
  }
  // An order whose fill came without a price (a completed order booked before its
  // executions came in) takes the price of the execution that reached that fill.
  order.update([&](Order& o) {
    if (o.filled_avg_price == 0 && o.filled_quantity == deal.filled_quantity) {
      o.filled_avg_price = deal.filled_avg_price;
    }
    return 0;
  });
  std::string dealid = deal.dealid;
  gw_.deals.put(dealid, std::move(deal));
}

// Turns the kept executions of an order into deals once its permanent id and record are
// known. Called wherever either arrives, from either thread; the check and the hand-over
// happen under one lock, so an execution is never kept after its order became known.
void Trading::settle_deals(long order_reqId) {
  std::lock_guard lock(deals_mutex_);
  auto waiting = books_.pending_deals.find(order_reqId);
  if (waiting == books_.pending_deals.end()) return;
  const auto order = known_order(order_reqId);
  if (!order) return;
  const long long permId = *ib_orderids.try_get(order_reqId);
  for (auto& kept : waiting->second) {
    if (kept.permId != 0 && kept.permId != permId) {
      gw_.say(fmt("[process_deal] execId=", kept.deal.dealid, " orderId=", order_reqId,
                  " permId=", kept.permId, " ignored: the order's permId is ", permId));
      continue;
    }
    store_deal(order_reqId, std::move(kept.deal), kept.cum_qty, order->first, order->second);
  }
  books_.pending_deals.erase(waiting);
}

void Trading::process_order(const OrderStatusContent& content, VKOrderStatus status) {
  // A permanent id of 0 is no id: the order stays under its TWS order id text until a
  // real one arrives, and never becomes framework order "0".
  const bool has_permid = content.permId != 0;
  const std::string orderid = id_text(content.permId);
  // No waiting here: `place_order` stores the order before it sends it, so a report on
  // one of our orders always finds it, and waiting for any other only stalls the loop.
  std::optional<Live<Order>> order;
  if (has_permid) order = gw_.orders.try_get(orderid);
  if (!order) order = gw_.orders.try_get(id_text(content.orderId));
  if (!order) {
    gw_.say(fmt("[process_order] no local order yet for permId=", orderid,
                " orderId=", content.orderId, " status=", content.status));
    return;
  }
  // A report older than what the order already shows moves nothing back: a final status
  // stays, a status goes forward only, and the fill figures only grow (an equal fill takes
  // the figures of a status that moves the order forward).
  const int rank = status_rank(status);
  std::string stale;
  order->update([&](Order& o) {
    const auto filled = gw_.contracts().kept_size(o.security, content.filled_exact);
    bool take_status = false, take_figures = false;
    {
      std::lock_guard lock(progress_mutex_);
      auto& p = books_.progress[content.orderId];
      take_status = p.rank != kFinalRank && rank >= p.rank;
      take_figures = p.rank == 0 || filled > p.filled || (filled == p.filled && rank > p.rank);
      if (take_status) p.rank = rank;
      if (take_figures) p.filled = filled;
    }
    o.updated_time = velkor_trader::now_local();
    if (take_figures) {
      o.filled_avg_price = content.avgFillPrice;
      o.filled_quantity = filled;
    }
    if (take_status) {
      o.status = status;
    } else {
      stale = fmt(o.status, " filled ", o.filled_quantity);
    }
    if (has_permid) o.orderid = orderid;
    return 0;
  });
  if (!stale.empty()) {
    gw_.say(fmt("[process_order] orderId=", content.orderId, " status=", content.status, " filled=",
                content.filled_exact, " is older than the order (", stale, "): it stays"));
  }
  if (has_permid) gw_.orders.put(orderid, *order);
}

void Trading::process_deal(const DealContent& content) {
  const tws::Execution& execution = content.execution;
  const long order_reqId = execution.orderId;
  // Everything taken from the execution now (a bad time text fails here, on the callback
  // thread, not later on whichever thread settles the deal).
  velkor_trader::Deal deal;
  deal.updated_time = velkor_trader::try_parsing_datetime(execution.time);
  deal.filled_avg_price = execution.avgPrice;
  deal.dealid = execution.execId;

  std::lock_guard lock(deals_mutex_);
  const auto permId = ib_orderids.try_get(order_reqId);
  if (permId && execution.permId != 0 && execution.permId != *permId) {
    gw_.say(fmt("[process_deal] execId=", execution.execId, " orderId=", order_reqId,
                " permId=", execution.permId, " ignored: the order's permId is ", *permId));
    return;
  }
  // The order's latest deal: a correction names the deal it corrects, not a new one.
  if (!deal_key_of(execution_revision(execution.execId).first)) {
    ib_dealids.put(order_reqId, execution.execId);
  }
  if (!books_.pending_deals.count(order_reqId)) {
    if (const auto order = known_order(order_reqId)) {
      store_deal(order_reqId, std::move(deal), execution.cumQty, order->first, order->second);
      return;
    }
  }
  books_.pending_deals[order_reqId].push_back(
      {std::move(deal), execution.permId, execution.cumQty});
  gw_.say(
      fmt("[process_deal] execId=", execution.execId, " orderId=", order_reqId,
          permId ? " kept until its order is known" : " kept until its order's permId is known"));
}

std::string Trading::place(Live<Order> order) {
  const Order request = order.get();
  // Refused here, before anything is looked up, drawn or sent.
  check_order_figure("quantity", request.quantity, request.security.code);
  if (request.order_type == OrderType::LIMIT) {
    check_order_figure("limit price", request.price, request.security.code);
  } else if (request.order_type == OrderType::STOP) {
    check_order_figure("stop price", request.price, request.security.code);
  }

  // The cached contract takes the security's expiry in place; what is sent is a copy
  // made under the same lock, as the callback thread reads the cache to map contracts.
  tws::Contract contract;
  double min_tick = 0;
  bool fractional = false;
  tws::Decimal size_increment;
  gw_.contracts().edit(request.security, [&](std::optional<tws::ContractDetails>& details) {
    if (!details) {
      throw velkor_trader::KeyError(fmt("No contract details stored for ", request.security));
    }
    details->contract.lastTradeDateOrContractMonth = request.security.expiry_date;
    contract = details->contract;
    min_tick = details->minTick;
    fractional = fractional_sizes(request.security, &*details);
    size_increment = details->sizeIncrement;
  });
  // What the broker's decimal size cannot carry (beyond its digits, below its smallest
  // unit) would go out empty, and a fraction of an instrument traded in whole units would
  // be booked as none of it: both refused before an id is spent on them.
  const auto refused_quantity = [&](const auto&... why) {
    return velkor_trader::ValueError(fmt("Order quantity ", request.quantity, " of ",
                                         request.security.code, " is refused: ", why...));
  };
  const tws::Decimal sent_quantity = tws::Decimal::from_double(request.quantity);
  if (!sent_quantity.is_set() || sent_quantity.mantissa() <= 0) {
    throw refused_quantity("the broker's decimal size cannot carry it exactly");
  }
  if (!fractional && !exact_size(sent_quantity).is_whole()) {
    throw refused_quantity("it trades in whole units only");
  }
  // A coin quantity goes out as the decimal it was written as; one off the instrument's
  // size step would only come back refused, after an id was spent on it.
  if (fractional && size_increment.is_set() && size_increment.mantissa() > 0) {
    const auto increment = exact_size(size_increment);
    if (!exact_size(sent_quantity).is_multiple_of(increment)) {
      throw refused_quantity("it is not a multiple of the size increment ", increment);
    }
  }

  IbOrder ib_order;
  ib_order.action = order_direction_vk2ib(request.direction);
  ib_order.orderType = order_type_vk2ib(request.order_type);
  ib_order.totalQuantity = sent_quantity;
  ib_order.tif = "DAY";
  ib_order.transmit = true;
  ib_order.outsideRth = true;
  if (auto account = gw_.ib_settings().find_text("broker_account"); account && !account->empty()) {
    ib_order.account = std::move(*account);
  }
  if (request.order_type == OrderType::LIMIT) {
    check_min_tick(min_tick, fmt(request.security));
    ib_order.lmtPrice = snap_limit_price(request.price, min_tick, request.direction);
    check_grid_price("limit price", request.price, ib_order.lmtPrice, min_tick,
                     request.security.code);
  } else if (request.order_type == OrderType::STOP) {
    // Without its trigger price a stop order can never work at the broker.
    check_min_tick(min_tick, fmt(request.security));
    ib_order.auxPrice = snap_stop_price(request.price, min_tick);
    check_grid_price("stop price", request.price, ib_order.auxPrice, min_tick,
                     request.security.code);
  }

  const long order_reqId = gw_.gen_valid_id();
  // Stored before sending: reports on the order may come before the permanent id does.
  const std::string reqid_text = id_text(order_reqId);
  gw_.orders.put(reqid_text, order);
  gw_.say(fmt("[place_order] reqId=", order_reqId, " ", ib_order.action, " ",
              ib_order.totalQuantity, " ", contract.localSymbol, " ", ib_order.orderType, "@",
              ib_order.lmtPrice, " account=", ib_order.account));
  gw_.api->placeOrder(order_reqId, contract, ib_order);

  // A lost connection fails the placement at once, as the time-out would; so does TWS's
  // refusal of the order, with TWS's code and reason.
  std::optional<long long> permId;
  std::optional<Refusal> refused;
  const auto refusal_of = [&] {
    std::lock_guard lock(progress_mutex_);
    const auto it = books_.refusals.find(order_reqId);
    if (it != books_.refusals.end()) refused = Refusal{it->second.first, it->second.second};
  };
  wait_in_slices(
      *gw_.api, gw_.timeouts().permid_wait,
      [&](std::chrono::milliseconds slice) {
        permId = ib_orderids.get(order_reqId, slice);
        refusal_of();
        return permId.has_value() || refused.has_value();
      },
      [&] { gw_.throw_connection_lost(fmt("the permanent id of order ", order_reqId)); });
  if (refused) {
    if (permId) {
      const std::string orderid = id_text(*permId);
      order.update([&](Order& o) {
        o.orderid = orderid;
        return 0;
      });
      gw_.orders.put(orderid, order);
    }
    throw velkor_trader::ValueError(fmt("TWS refused order ", order_reqId, " (", ib_order.action,
                                        " ", ib_order.totalQuantity, " ", request.security.code,
                                        ") ", refusal_text(*refused)));
  }
  if (!permId) {
    // TWS dropped us meanwhile (the answer went with the connection): say so.
    if (auto lost = gw_.outage()) throw velkor_trader::ConnectionError(*lost);
    throw velkor_trader::ConnectionError(fmt("Failed to get orderid. ", order_reqId, ": ",
                                             tws::to_string(contract), ": ",
                                             tws::to_string(ib_order)));
  }
  const std::string orderid = id_text(*permId);
  // UNKNOWN becomes SUBMITTED only while no report has set a status: a PendingCancel
  // reported meanwhile is the order's status too.
  bool reported = false;
  {
    std::lock_guard lock(progress_mutex_);
    const auto it = books_.progress.find(order_reqId);
    reported = it != books_.progress.end() && it->second.rank != 0;
  }
  order.update([&](Order& o) {
    o.orderid = orderid;
    if (o.status == VKOrderStatus::UNKNOWN && !reported) o.status = VKOrderStatus::SUBMITTED;
    return 0;
  });
  gw_.orders.put(orderid, order);
  settle_deals(order_reqId);
  return orderid;
}

void Trading::cancel(const std::string& orderid) {
  // While reconnecting a cancel could not leave: it fails at once rather than vanish.
  if (auto lost = gw_.outage()) throw velkor_trader::ConnectionError(*lost);
  const auto order_reqId = order_reqId_of(orderid);
  if (!order_reqId) {
    gw_.say(fmt("[cancel_order] failed: ", orderid));
    return;
  }
  gw_.say(fmt("[cancel_order] orderid=", orderid, " reqId=", *order_reqId));
  if (supervisor_) supervisor_->on_cancel(*order_reqId);
  gw_.api->cancelOrder(*order_reqId, tws::OrderCancel());
}

std::optional<long> Trading::order_reqId_of(const std::string& orderid) const {
  for (const long key : ib_orderids.keys()) {
    const auto permId = ib_orderids.get(key, gw_.timeouts().orderid_scan);
    if (permId && id_text(*permId) == orderid) return key;
  }
  return std::nullopt;
}

std::optional<long long> Trading::permanent_id(long orderId) const {
  return ib_orderids.try_get(orderId);
}

std::optional<std::string> Trading::latest_execution(long orderId) const {
  return ib_dealids.try_get(orderId);
}

std::optional<double> Trading::commission(const std::string& dealid) const {
  return ib_commissions.try_get(dealid);
}

std::vector<std::string> Trading::commissioned_deals() const {
  return ib_commissions.keys();
}

std::vector<std::pair<long, std::size_t>> Trading::kept_executions() const {
  std::lock_guard lock(deals_mutex_);
  std::vector<std::pair<long, std::size_t>> kept;
  for (const auto& [orderId, deals] : books_.pending_deals)
    kept.emplace_back(orderId, deals.size());
  return kept;
}

void Trading::on_open_order(long orderId, const tws::Contract& contract, const IbOrder& order,
                            const tws::OrderState& orderState) {
  if (supervisor_) supervisor_->on_open_order(order.permId);
  if (foreign(gw_, "openOrder", order.orderId, order.permId, order.clientId)) return;
  if (order.permId != 0) ib_orderids.put(order.orderId, order.permId);
  gw_.say(fmt("[openOrder] orderId=", orderId, " permId=", order.permId, " ", contract.localSymbol,
              " ", orderState.status));
  if (order.permId != 0) settle_deals(order.orderId);
}

void Trading::on_order_status(const OrderStatusContent& content) {
  if (foreign(gw_, "orderStatus", content.orderId, content.permId, content.clientId)) return;
  // A status no TWS sends refuses the whole report before anything is recorded, so it
  // cannot leave the order half updated or file its permanent id.
  const VKOrderStatus status = convert_orderstatus_ib2vk(content.status);
  if (content.permId != 0) {
    ib_orderids.put(content.orderId, content.permId);
    settle_deals(content.orderId);
  }
  // The record first, then its line: a reader that saw the line sees the record as new.
  process_order(content, status);
  gw_.say(fmt("[orderStatus] orderId=", content.orderId, " permId=", content.permId,
              " status=", content.status));
}

void Trading::on_execution(const DealContent& content) {
  const tws::Execution& execution = content.execution;
  if (supervisor_) supervisor_->on_execution(content.reqId, execution.execId, execution.time);
  if (execution.clientId != our_client_id(gw_)) {
    gw_.say(fmt("[execDetails] execId=", execution.execId, " orderId=", execution.orderId,
                " permId=", execution.permId, " clientId=", execution.clientId,
                " ignored: another client's execution"));
    return;
  }
  process_deal(content);
}

void Trading::apply_completed_order(long long permId, const tws::Decimal& filled,
                                    VKOrderStatus status, Live<Order> record) {
  // A completed order names no TWS order id, only its permanent id.
  long orderId = 0;
  for (const long key : ib_orderids.keys()) {
    if (ib_orderids.try_get(key) == permId) orderId = key;
  }
  // The fill exactly as an order-status report would give it, and the average price of the
  // order's latest execution (the completed order carries none).
  std::optional<double> avg;
  {
    std::lock_guard lock(deals_mutex_);
    if (const auto it = books_.last_fills.find(orderId); it != books_.last_fills.end()) {
      avg = it->second.second;
    }
  }
  record.update([&](Order& o) {
    const auto exact = gw_.contracts().kept_size(o.security, filled);
    {
      std::lock_guard lock(progress_mutex_);
      auto& p = books_.progress[orderId];
      p.rank = kFinalRank;
      if (filled.is_set() && exact > p.filled) p.filled = exact;
    }
    o.status = status;
    if (filled.is_set()) o.filled_quantity = exact;
    if (avg) o.filled_avg_price = *avg;
    o.updated_time = velkor_trader::now_local();
    return 0;
  });
}

bool Trading::on_refusal(long orderId, int errorCode, const std::string& errorString) {
  auto order = gw_.orders.try_get(id_text(orderId));
  if (!order) return false;
  {
    std::lock_guard lock(progress_mutex_);
    books_.refusals.insert_or_assign(orderId, std::make_pair(errorCode, errorString));
    auto& p = books_.progress[orderId];
    if (p.rank == kFinalRank) return true;  // ended already: the refusal changes nothing
    p.rank = kFinalRank;
  }
  order->update([](Order& o) {
    o.status = VKOrderStatus::FAILED;
    o.updated_time = velkor_trader::now_local();
    return 0;
  });
  return true;
}

// A commission books against its execution's deal: a correction's (".02") replaces the
// commission of the deal it corrects, and one of a revision older than the one booked
// changes nothing.
void Trading::on_commission(const tws::CommissionAndFeesReport& report) {
  const auto [execution, revision] = execution_revision(report.execId);
  std::string key = report.execId;
  {
    std::lock_guard lock(deals_mutex_);
    if (auto deal = deal_key_of(execution)) key = std::move(*deal);
    auto [seen, fresh] = books_.commission_revisions.try_emplace(execution, revision);
    if (!fresh && revision < seen->second) {
      gw_.say(fmt("[commissionReport] execId=", report.execId, " ignored: corrected by revision ",
                  seen->second));
      return;
    }
    seen->second = revision;
    ib_commissions.put(key, report.commissionAndFees);
  }
}

Trading::Snapshot Trading::snapshot() const {
  Snapshot taken;
  take(ib_orderids, taken.ib_orderids);
  take(ib_dealids, taken.ib_dealids);
  take(ib_commissions, taken.ib_commissions);
  std::scoped_lock lock(deals_mutex_, progress_mutex_);
  taken.books = books_;
  return taken;
}

void Trading::restore(const Snapshot& snapshot) {
  refill(ib_orderids, snapshot.ib_orderids);
  refill(ib_dealids, snapshot.ib_dealids);
  refill(ib_commissions, snapshot.ib_commissions);
  std::scoped_lock lock(deals_mutex_, progress_mutex_);
  books_ = snapshot.books;
}

// ---- the framework's operations ----

std::string BrokerLink::place_order(Live<Order> order) {
  return trading_.place(std::move(order));
}

void BrokerLink::cancel_order(const std::string& orderid) {
  trading_.cancel(orderid);
}

std::optional<long> BrokerLink::get_order_reqId_from_orderid(const std::string& orderid) const {
  return trading_.order_reqId_of(orderid);
}

}  // namespace brokerlink
