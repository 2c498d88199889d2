// The orders subsystem's state and the reports it reads. Handlers: orders.cpp (placement,
// cancellation, status, executions, commissions); conversions and the tick grid:
// order_conversions.h. The gateway holds it as `trading`, since `orders` is the framework's
// table of order records.
//
// The broker's reports are records: the order-status handler builds an OrderStatusContent
// and the execution handler a DealContent, once, and hands them over; orders.cpp reads
// nothing else of the report. Both threads reach the tables: the BlockingDicts lock
// themselves, the kept executions sit under deals_mutex.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tws/records/records.h"
#include "velkor_trader/blocking_dict.h"
#include "velkor_trader/quantity.h"
#include "velkor_trader/records.h"

namespace brokerlink {

// An order-status report as `process_order` reads it (quantities as doubles, 0.0 when
// absent).
struct OrderStatusContent {
  long orderId = 0;
  std::string status;
  double filled = 0;
  double remaining = 0;
  double avgFillPrice = 0;
  long long permId = 0;
  int parentId = 0;
  double lastFillPrice = 0;
  int clientId = 0;
  std::string whyHeld;
  double mktCapPrice = 0;
  tws::Decimal filled_exact;  // `filled` as TWS sent it, for instruments kept in fractions
};

// An execution report as `process_deal` reads it.
struct DealContent {
  int reqId = 0;
  const tws::Contract& contract;
  const tws::Execution& execution;
};

// A report's quantity as a double: 0.0 when it is zero or absent.
double quantity_of(const tws::Decimal& quantity);

struct TradingState {
  velkor_trader::BlockingDict<long, long long> ib_orderids;         // TWS order id -> permanent id
  velkor_trader::BlockingDict<long, std::string> ib_dealids;        // TWS order id -> latest deal
  velkor_trader::BlockingDict<std::string, double> ib_commissions;  // deal id -> commission

  // An execution of ours kept for its order: the deal with the execution's figures (the
  // order's fields come later) and the permanent id the execution named (0: none).
  struct PendingDeal {
    velkor_trader::Deal deal;
    long long permId = 0;
    tws::Decimal cum_qty;  // kept as sent: how it is kept depends on the order's security
  };
  // Executions whose permanent id or order is not known yet, by TWS order id, in arrival
  // order. Only this client's executions are kept, so the TWS order id is unique among
  // them; the permanent id, where the execution names one, must be the order's too.
  mutable std::mutex deals_mutex;
  std::unordered_map<long, std::vector<PendingDeal>> pending_deals;

  // TWS corrects an execution by sending it again under the same id with a higher last
  // part ("….01.01" then "….01.02"); the correction replaces the deal it corrects. By the id
  // without its last part (under deals_mutex): the key the deal is filed under, the
  // revision booked, and the cumulative quantity it booked.
  struct BookedExecution {
    std::string key;
    std::string exec_id;
    int revision = 0;
    velkor_trader::Quantity cum_qty;
  };
  std::unordered_map<std::string, BookedExecution> booked_executions;
  // The revision of each execution whose commission is booked (under deals_mutex).
  std::unordered_map<std::string, int> commission_revisions;
  // The cumulative quantity and average price of each order's latest execution booked, by
  // TWS order id (under deals_mutex): a completed order reports its fill but not its price.
  std::unordered_map<long, std::pair<velkor_trader::Quantity, double>> last_fills;

  // How far each order's reports have moved it, by TWS order id (under progress_mutex):
  // TWS sends statuses twice, late or out of turn, and an older report must not move an
  // order back.
  struct Progress {
    int rank = 0;  // 0 nothing applied; see status_rank in orders.cpp
    velkor_trader::Quantity filled;
  };
  mutable std::mutex progress_mutex;
  std::unordered_map<long, Progress> progress;

  // TWS's refusals of orders, by TWS order id (under progress_mutex): a placement waiting
  // for its permanent id ends at once on one.
  // The code and TWS's text.
  std::unordered_map<long, std::pair<int, std::string>> refusals;
};

}  // namespace brokerlink
