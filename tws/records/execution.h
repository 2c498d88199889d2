// Fills and their fees, and the filter of an executions request. Stable.
#pragma once

#include <string>

#include "tws/records/common.h"

namespace tws {

// Prices are compared exactly as doubles, so two fills are equal only if their values match bit
// for bit, apart from the sign of zero.
struct Execution {
  std::string execId;
  std::string time;
  std::string acctNumber;
  std::string exchange;
  std::string side;
  Decimal shares;
  double price = 0;
  // long long, since long has only 32 bits on some platforms.
  long long permId = 0;
  int clientId = 0;
  OrderId orderId = 0;
  int liquidation = 0;
  Decimal cumQty;
  double avgPrice = 0;
  std::string orderRef;
  std::string evRule;
  double evMultiplier = 0;
  std::string modelCode;
  int lastLiquidity = 0;
  bool pendingPriceRevision = false;
  friend bool operator==(const Execution&, const Execution&) = default;
};

// Fields left at zero or empty do not restrict the request.
struct ExecutionFilter {
  int clientId = 0;
  std::string acctCode;
  std::string time;
  std::string symbol;
  std::string secType;
  std::string exchange;
  std::string side;
  friend bool operator==(const ExecutionFilter&, const ExecutionFilter&) = default;
};

struct CommissionAndFeesReport {
  std::string execId;
  double commissionAndFees = 0;
  std::string currency;
  // Unset is DBL_MAX, so that a real result of 0 stays distinct. Test for it before adding values
  // up.
  double realizedPNL = UNSET_DOUBLE;
  double yield = UNSET_DOUBLE;
  int yieldRedemptionDate = 0;  // YYYYMMDD
  friend bool operator==(const CommissionAndFeesReport&, const CommissionAndFeesReport&) = default;
};

}  // namespace tws
