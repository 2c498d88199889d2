// What TWS remembers of the day's trading for every client: each order as it was placed
// (for the open-order and completed-order lists, whichever client asks and whenever), and
// each execution with its commission report (for executions requests, which answer for fills
// that happened while their client was away too). Loop thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim/order_engine.h"
#include "sim/walk.h"

namespace twssim {

struct OrderRecord {
  int client_id = 0;
  tws::Contract contract;
  tws::Order order;
  std::int64_t completed_time = 0;  // epoch seconds once filled or cancelled, 0 while working
  std::string completed_status;     // TWS's text for how it ended ("Filled Size: 200")
};

struct ExecutionRecord {
  tf::ExecutionData report;  // reqId -1, as sent when the fill happened
  tf::CommissionAndFees commission;
  std::int64_t time = 0;
};

class TradeLog {
 public:
  void add_order(int client_id, const tws::Contract& contract, const tws::Order& order);
  const OrderRecord* order(int client_id, long order_id) const;
  // In (client id, order id) order.
  const std::map<std::pair<int, long>, OrderRecord>& orders() const { return orders_; }
  const std::vector<ExecutionRecord>& executions() const { return executions_; }
  // Takes what an order event tells about the day: a fill, its commission, an order's end.
  void on_event(const OrderEvent& e, std::int64_t now, const std::string& time_zone,
                bool utc_times = false);

 private:
  std::map<std::pair<int, long>, OrderRecord> orders_;
  std::vector<ExecutionRecord> executions_;
  std::map<std::string, std::size_t> by_exec_id_;
};

// The execution report and the commission report of a fill event.
// The time in `time_zone` ("20261222 09:30:00 Asia/Hong_Kong"), or with `utc` in TWS's UTC
// form ("20261222-01:30:00"), as TWS's setting chooses.
tf::ExecutionData execution_report(const OrderEvent& e, const std::string& time_zone,
                                   bool utc = false);
tf::CommissionAndFees commission_report(const OrderEvent& e);

// Whether an execution passes an executions request's filter: a field left empty (client id
// 0) lets every execution through; texts compare without regard to case, the side as BUY or
// SELL, the time as "at or after" (in `time_zone` unless the text names its own).
bool passes_filter(const ExecutionRecord& x, const tws::ExecutionFilter& f, std::int64_t now,
                   const std::string& time_zone);

}  // namespace twssim
