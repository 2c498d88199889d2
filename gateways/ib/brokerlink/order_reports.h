// The broker's reports on an order as records: the order-status handler builds an
// OrderStatusContent and the execution handler a DealContent, once, and hand them to the
// trading subsystem (orders.cpp), which reads nothing else of the report.
#pragma once

#include <string>

#include "tws/records/records.h"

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

}  // namespace brokerlink
