/*
 * Keeps the day's orders and executions in memory and builds the report records sent for them.
 * add_order files an order under its client and order id; on_event then appends executions,
 * attaches commissions and stamps an order's end. by_exec_id_ maps an execution id to an index in
 * executions_, so the two must change together. Order matters: a commission whose execution is not
 * yet logged, or a final status for an order never added, is dropped silently. The report builders
 * read only the event, and passes_filter tests what they stored.
 */
#include "sim/trade_log.h"

#include <algorithm>
#include <cctype>

#include "sim/contract_details.h"
#include "sim/decimal_of.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

// The four-iterator std::equal returns false for texts of different length. The casts matter
// because std::toupper is undefined for a negative char.
bool same_text(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

bool is_final(const std::string& status) {
  return status == "Filled" || status == "Cancelled" || status == "ApiCancelled";
}

// The execution a correction replaces: "….02" corrects "….01"; empty for a first report.
std::string corrected_of(const std::string& exec_id) {
  // Looks only at the part after the last dot: "a.b.02" gives "a.b.01", while "a.b.01" and an id
  // without a dot give an empty text.
  const std::size_t dot = exec_id.rfind('.');
  if (dot == std::string::npos || exec_id.compare(dot, std::string::npos, ".01") == 0) return {};
  return exec_id.substr(0, dot) + ".01";
}

// How TWS words an order's end in its completed-order report.
std::string completed_status_of(const OrderState& o) {
  if (o.status == "Filled") return "Filled Size: " + decimal_of(o.filled).to_string();
  return "Cancelled by Trader";
}

}  // namespace

// Placing an order again under the same client and order id overwrites its record and clears the
// completion fields, so its next final status is stamped afresh.
void TradeLog::add_order(int client_id, const tws::Contract& contract, const tws::Order& order) {
  OrderRecord& r = orders_[{client_id, order.orderId}];
  r.client_id = client_id;
  r.contract = contract;
  r.order = order;
  r.completed_time = 0;
  r.completed_status.clear();
}

// The pointer stays valid as the log grows, because map nodes do not move and nothing here erases
// an order, but a later add_order may rewrite the record behind it.
const OrderRecord* TradeLog::order(int client_id, long order_id) const {
  auto it = orders_.find({client_id, order_id});
  return it == orders_.end() ? nullptr : &it->second;
}

void TradeLog::on_event(const OrderEvent& e, std::int64_t now, const std::string& time_zone,
                        bool utc_times) {
  const OrderState& o = e.order;
  switch (e.kind) {
    case OrderEvent::Kind::Execution: {
      // A correction (".02") replaces the execution it corrects (".01"): one deal.
      if (auto it = by_exec_id_.find(corrected_of(e.fill.exec_id)); it != by_exec_id_.end()) {
        // The corrected record keeps its place in executions_, and its index moves to the new id,
        // so the commission event that carries the new id finds the same record.
        const std::size_t at = it->second;
        by_exec_id_.erase(it);
        by_exec_id_[e.fill.exec_id] = at;
        ExecutionRecord& x = executions_[at];
        x.report = execution_report(e, time_zone, utc_times);
        x.commission.report.execId = e.fill.exec_id;
        break;
      }
      // The size before the append is the index the new record gets, so this line must stay ahead
      // of emplace_back. Indexes are stored since growing the vector would invalidate pointers.
      by_exec_id_[e.fill.exec_id] = executions_.size();
      ExecutionRecord& x = executions_.emplace_back();
      x.report = execution_report(e, time_zone, utc_times);
      x.time = e.fill.time;
      x.commission.report.execId = e.fill.exec_id;
      break;
    }
    case OrderEvent::Kind::Commission:
      if (auto it = by_exec_id_.find(e.fill.exec_id); it != by_exec_id_.end())
        executions_[it->second].commission = commission_report(e);
      break;
    case OrderEvent::Kind::OrderStatus:
      if (is_final(o.status)) {
        if (auto it = orders_.find({o.ticket.client_id, o.ticket.order_id});
            it != orders_.end() && it->second.completed_time == 0) {
          // Only the first final status is recorded; with completed_time set, a repeat no longer
          // moves the time or rewrites the text.
          it->second.completed_time = now;
          it->second.completed_status = completed_status_of(o);
        }
      }
      break;
    default:
      break;
  }
}

tf::ExecutionData execution_report(const OrderEvent& e, const std::string& time_zone, bool utc) {
  const OrderState& o = e.order;
  tf::ExecutionData m;
  m.reqId = -1;
  m.contract = contract_of(*o.ticket.instrument);
  auto& x = m.execution;
  x.orderId = o.ticket.order_id;
  x.execId = e.fill.exec_id;
  if (utc) {
    // "20261222 01:30:00 UTC" is cut to its first 17 characters, and the space at index 8 becomes
    // the dash: "20261222-01:30:00".
    std::string t = format_tws_time(e.fill.time, "UTC").substr(0, 17);  // "YYYYMMDD HH:MM:SS"
    t[8] = '-';
    x.time = t;
  } else {
    x.time = format_tws_time(e.fill.time, time_zone);
  }
  x.acctNumber = o.ticket.account;
  x.exchange = o.ticket.instrument->exchange == "SMART" ? o.ticket.instrument->primary_exchange
                                                        : o.ticket.instrument->exchange;
  x.side = o.ticket.action == "BUY" ? "BOT" : "SLD";
  x.shares = decimal_of(e.fill.shares);
  x.price = e.fill.price;
  x.permId = o.perm_id;
  x.clientId = o.ticket.client_id;
  x.cumQty = decimal_of(e.fill.cum_qty);
  x.avgPrice = e.fill.avg_price;
  x.lastLiquidity = 2;
  return m;
}

tf::CommissionAndFees commission_report(const OrderEvent& e) {
  tf::CommissionAndFees m;
  m.report.execId = e.fill.exec_id;
  m.report.commissionAndFees = e.fill.commission;
  m.report.currency = e.fill.commission_currency;
  // TWS leaves realized P&L unset on a fill that only opens a position.
  m.report.realizedPNL = e.fill.realized_pnl.value_or(tws::UNSET_DOUBLE);
  return m;
}

bool passes_filter(const ExecutionRecord& x, const tws::ExecutionFilter& f, std::int64_t now,
                   const std::string& time_zone) {
  const tws::Execution& e = x.report.execution;
  const tws::Contract& c = x.report.contract;
  const auto matches = [](const std::string& wanted, const std::string& have) {
    return wanted.empty() || same_text(wanted, have);
  };
  if (f.clientId != 0 && f.clientId != e.clientId) return false;
  if (!matches(f.acctCode, e.acctNumber) || !matches(f.symbol, c.symbol) ||
      !matches(f.secType, c.secType))
    return false;
  // The venue of the fill, or the exchange the order was routed to (SMART).
  if (!matches(f.exchange, e.exchange) && !matches(f.exchange, c.exchange)) return false;
  if (!f.side.empty()) {
    const bool buy = e.side == "BOT";
    // A side that is neither BUY nor SELL matches no execution.
    if (!(same_text(f.side, "BUY") ? buy : same_text(f.side, "SELL") && !buy)) return false;
  }
  // A fill at exactly the given second passes. A malformed time throws std::invalid_argument, but
  // only for an execution that got through the checks above.
  if (!f.time.empty() && x.time < parse_end_date_time(f.time, now, time_zone)) return false;
  return true;
}

}  // namespace twssim
