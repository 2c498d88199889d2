// The trading subsystem: placing and cancelling orders, and the broker's reports on them
// (open orders, status, executions, commissions, TWS's refusals of orders), with the tables
// those reports fill: TWS order id to permanent id (`ib_orderids`), to the latest execution
// (`ib_dealids`), and execution to commission (`ib_commissions`). Handlers: trading.cpp;
// conversions and the tick grid: order_conversions.h. The order and deal records themselves
// live in the framework's `orders` and `deals` tables; this class keeps what the gateway
// needs to file reports into them.
//
// The broker's reports are records: the order-status handler builds an OrderStatusContent
// and the execution handler a DealContent, once, and hands them over; nothing here reads
// anything else of the report. Both threads reach the tables: the BlockingDicts lock
// themselves, the kept executions and booked deals sit under `deals_mutex_`, each order's
// progress and refusal under `progress_mutex_`.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tws/records/records.h"
#include "velkor_trader/blocking_dict.h"
#include "velkor_trader/live.h"
#include "velkor_trader/quantity.h"
#include "velkor_trader/records.h"

namespace brokerlink {

class BrokerLink;
class Supervisor;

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

class Trading {
 public:
  // `supervisor` (absent without reconnect) hears of every open order, execution and
  // cancel: it reconciles them after a reconnection.
  Trading(BrokerLink& gateway, Supervisor* supervisor) : gw_(gateway), supervisor_(supervisor) {}

  // ---- the framework's thread ----
  // Sends the order and waits for its permanent id, whose text it returns; TWS's refusal,
  // a lost connection or the wait's end fail it.
  std::string place(velkor_trader::Live<velkor_trader::Order> order);
  // Asks TWS to cancel the order of framework order id `orderid`; an unknown id prints one
  // line and sends nothing.
  void cancel(const std::string& orderid);
  // The TWS order id whose permanent id's text is `orderid` (`get_order_reqId_from_orderid`).
  std::optional<long> order_reqId_of(const std::string& orderid) const;

  // What the reports filed: the permanent id of TWS order `orderId`, the id of its latest
  // execution, and the commission booked for a deal (and every deal that has one).
  std::optional<long long> permanent_id(long orderId) const;
  std::optional<std::string> latest_execution(long orderId) const;
  std::optional<double> commission(const std::string& dealid) const;
  std::vector<std::string> commissioned_deals() const;
  // Executions kept because their order is not known yet: TWS order id and how many.
  std::vector<std::pair<long, std::size_t>> kept_executions() const;

  // The handlers' fuzzer puts every table back between its inputs (the framework's maps
  // have no erase), with no request running.
  struct Snapshot;  // at the end of the class
  Snapshot snapshot() const;
  void restore(const Snapshot& snapshot);

  // ---- handlers (callback thread) ----
  void on_open_order(long orderId, const tws::Contract& contract, const tws::Order& order,
                     const tws::OrderState& orderState);
  void on_order_status(const OrderStatusContent& content);
  void on_execution(const DealContent& content);
  void on_commission(const tws::CommissionAndFeesReport& report);
  // TWS's refusal of order `orderId`: recorded, the order failed, a placement waiting for it
  // woken. False: not one of our orders.
  bool on_refusal(long orderId, int errorCode, const std::string& errorString);
  // An order that ended while nobody was connected, as the completed orders report it.
  void apply_completed_order(long long permId, const tws::Decimal& filled,
                             velkor_trader::OrderStatus status,
                             velkor_trader::Live<velkor_trader::Order> record);

 private:
  // An execution of ours kept for its order: the deal with the execution's figures (the
  // order's fields come later) and the permanent id the execution named (0: none).
  struct PendingDeal {
    velkor_trader::Deal deal;
    long long permId = 0;
    tws::Decimal cum_qty;  // kept as sent: how it is kept depends on the order's security
  };
  // TWS corrects an execution by sending it again under the same id with a higher last
  // part ("….01.01" then "….01.02"); the correction replaces the deal it corrects. By the id
  // without its last part: the key the deal is filed under, the revision booked, and the
  // cumulative quantity it booked.
  struct BookedExecution {
    std::string key;
    std::string exec_id;
    int revision = 0;
    velkor_trader::Quantity cum_qty;
  };
  // How far an order's reports have moved it: TWS sends statuses twice, late or out of
  // turn, and an older report must not move an order back.
  struct Progress {
    int rank = 0;  // 0 nothing applied; see status_rank in trading.cpp
    velkor_trader::Quantity filled;
  };

  std::optional<std::pair<std::string, velkor_trader::Live<velkor_trader::Order>>> known_order(
      long order_reqId) const;
  std::optional<std::string> deal_key_of(const std::string& execution) const;
  void store_deal(long order_reqId, velkor_trader::Deal deal, const tws::Decimal& deal_size,
                  const std::string& orderid, velkor_trader::Live<velkor_trader::Order> order);
  void settle_deals(long order_reqId);
  void process_order(const OrderStatusContent& content, velkor_trader::OrderStatus status);
  void process_deal(const DealContent& content);

  BrokerLink& gw_;
  Supervisor* const supervisor_;

  velkor_trader::BlockingDict<long, long long> ib_orderids;         // TWS order id -> permanent id
  velkor_trader::BlockingDict<long, std::string> ib_dealids;        // TWS order id -> latest deal
  velkor_trader::BlockingDict<std::string, double> ib_commissions;  // deal id -> commission

  // What the reports filed beside the tables, by TWS order id or execution.
  struct Books {
    // Under deals_mutex_. Executions whose permanent id or order is not known yet, in
    // arrival order. Only this client's executions are kept, so the TWS order id is unique
    // among them; the permanent id, where the execution names one, must be the order's too.
    std::unordered_map<long, std::vector<PendingDeal>> pending_deals;
    std::unordered_map<std::string, BookedExecution> booked_executions;
    // The revision of each execution whose commission is booked.
    std::unordered_map<std::string, int> commission_revisions;
    // The cumulative quantity and average price of each order's latest execution booked:
    // a completed order reports its fill but not its price.
    std::unordered_map<long, std::pair<velkor_trader::Quantity, double>> last_fills;

    // Under progress_mutex_. Each order's progress, and TWS's refusals of orders with
    // TWS's code and text: a placement waiting for its permanent id ends at once on one.
    std::unordered_map<long, Progress> progress;
    std::unordered_map<long, std::pair<int, std::string>> refusals;
  };
  mutable std::mutex deals_mutex_;
  mutable std::mutex progress_mutex_;
  Books books_;

 public:
  // Everything the reports filed, as it stood when taken.
  struct Snapshot {
    std::vector<std::pair<long, long long>> ib_orderids;
    std::vector<std::pair<long, std::string>> ib_dealids;
    std::vector<std::pair<std::string, double>> ib_commissions;
    Books books;
  };
};

}  // namespace brokerlink
