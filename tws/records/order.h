// The broker's order record (IbOrder in the gateway) with every field the place-order
// and open-order messages carry, defaulting to the API's unset markers so an order that
// sets only a few fields goes out as the broker expects. Stable.
#pragma once

#include <string>
#include <vector>

#include "tws/records/common.h"

namespace tws {

// One entry per leg of the contract, in the same order. Unset means the leg has no price of its
// own, which differs from a price of 0.
struct OrderComboLeg {
  double price = UNSET_DOUBLE;
  friend bool operator==(const OrderComboLeg&, const OrderComboLeg&) = default;
};

// One order condition. `type` selects which of the other fields travel:
// 1 price (isMore, value, conId, exchange, triggerMethod), 3 time (isMore, value),
// 4 margin (isMore, value), 5 execution (secType, exchange, symbol),
// 6 volume (isMore, value, conId, exchange), 7 percent change (isMore, value, conId, exchange).
struct OrderCondition {
  // An unscoped enum over int, so its names convert to the int `type` without a cast. There is no
  // enumerator for 2: the values go from 1 straight to 3.
  enum Type : int { Price = 1, Time = 3, Margin = 4, Execution = 5, Volume = 6, PercentChange = 7 };
  // An int and not Type, so a value that has no enumerator can still be stored and compared. A
  // default condition is a price condition.
  int type = Price;
  std::string conjunctionConnection = "a";  // "a" and, "o" or
  bool isMore = false;
  // Being text, it is compared by spelling: "150.10" and "150.1" make two conditions unequal
  // although the numbers are the same.
  std::string value;  // the number or time text as sent
  long conId = 0;
  std::string exchange;
  int triggerMethod = 0;
  std::string secType;
  std::string symbol;
  friend bool operator==(const OrderCondition&, const OrderCondition&) = default;
};

struct SoftDollarTier {
  std::string name;
  std::string value;
  std::string displayName;
  friend bool operator==(const SoftDollarTier&, const SoftDollarTier&) = default;
};

// Unset has several forms here: UNSET_DOUBLE, UNSET_INTEGER, an empty string, -1 for exemptCode,
// and plain 0 or false for the rest. Check the default of the field in question before testing
// whether it was set.
struct Order {
  // identification
  OrderId orderId = 0;
  int clientId = 0;
  long long permId = 0;

  // main order fields
  std::string action;
  Decimal totalQuantity;
  std::string orderType;
  // 0 cannot stand for "no limit", since a combo may well have a limit price of 0; hence the
  // marker DBL_MAX.
  double lmtPrice = UNSET_DOUBLE;
  double auxPrice = UNSET_DOUBLE;

  // extended order fields
  std::string tif;
  std::string activeStartTime;
  std::string activeStopTime;
  std::string ocaGroup;
  int ocaType = 0;
  std::string orderRef;
  // The only flag in this record that starts as true. With false, TWS holds the order without
  // sending it on, which is how a parent waits until the last of its child orders has arrived.
  bool transmit = true;
  // 0 means no parent. This refers to the parent's orderId, while parentPermId further down refers
  // to its permanent id.
  OrderId parentId = 0;
  bool blockOrder = false;
  bool sweepToFill = false;
  int displaySize = 0;
  int triggerMethod = 0;
  bool outsideRth = false;
  bool hidden = false;
  std::string goodAfterTime;
  std::string goodTillDate;
  std::string rule80A;
  bool allOrNone = false;
  // INT_MAX when unset; it must be turned into the wire's form of "no value" and never be sent or
  // added up as a quantity.
  int minQty = UNSET_INTEGER;
  double percentOffset = UNSET_DOUBLE;
  bool overridePercentageConstraints = false;
  double trailStopPrice = UNSET_DOUBLE;
  double trailingPercent = UNSET_DOUBLE;

  // financial advisors
  std::string faGroup;
  std::string faProfile;
  std::string faMethod;
  std::string faPercentage;

  // institutional
  std::string openClose;
  int origin = 0;  // 0 customer, 1 firm
  int shortSaleSlot = 0;
  std::string designatedLocation;
  int exemptCode = -1;

  // SMART routing
  double discretionaryAmt = 0;
  bool optOutSmartRouting = false;

  // BOX exchange
  int auctionStrategy = 0;
  double startingPrice = UNSET_DOUBLE;
  double stockRefPrice = UNSET_DOUBLE;
  double delta = UNSET_DOUBLE;

  // pegged to stock and VOL orders
  double stockRangeLower = UNSET_DOUBLE;
  double stockRangeUpper = UNSET_DOUBLE;

  bool randomizeSize = false;
  bool randomizePrice = false;

  // volatility orders
  double volatility = UNSET_DOUBLE;
  int volatilityType = UNSET_INTEGER;
  std::string deltaNeutralOrderType;
  double deltaNeutralAuxPrice = UNSET_DOUBLE;
  // 0 when unset, although the price and type fields around it use markers or empty text.
  long deltaNeutralConId = 0;
  std::string deltaNeutralSettlingFirm;
  std::string deltaNeutralClearingAccount;
  std::string deltaNeutralClearingIntent;
  std::string deltaNeutralOpenClose;
  bool deltaNeutralShortSale = false;
  int deltaNeutralShortSaleSlot = 0;
  std::string deltaNeutralDesignatedLocation;
  bool continuousUpdate = false;
  int referencePriceType = UNSET_INTEGER;

  // combo orders
  double basisPoints = UNSET_DOUBLE;
  int basisPointsType = UNSET_INTEGER;

  // scale orders
  int scaleInitLevelSize = UNSET_INTEGER;
  int scaleSubsLevelSize = UNSET_INTEGER;
  // Unset here is DBL_MAX, which is greater than 0, so a check for a positive increment alone
  // would also accept an order without a scale.
  double scalePriceIncrement = UNSET_DOUBLE;
  double scalePriceAdjustValue = UNSET_DOUBLE;
  int scalePriceAdjustInterval = UNSET_INTEGER;
  double scaleProfitOffset = UNSET_DOUBLE;
  bool scaleAutoReset = false;
  int scaleInitPosition = UNSET_INTEGER;
  int scaleInitFillQty = UNSET_INTEGER;
  bool scaleRandomPercent = false;
  std::string scaleTable;

  // hedge orders
  std::string hedgeType;
  std::string hedgeParam;

  // clearing
  std::string account;
  std::string settlingFirm;
  std::string clearingAccount;
  std::string clearingIntent;

  // algo orders
  std::string algoStrategy;
  TagValueList algoParams;
  TagValueList smartComboRoutingParams;
  std::string algoId;

  // what-if
  bool whatIf = false;

  bool notHeld = false;
  bool solicited = false;
  std::string modelCode;

  // Matches Contract::comboLegs by index. The two lists live in different records, and nothing
  // here keeps their lengths equal.
  std::vector<OrderComboLeg> orderComboLegs;
  TagValueList orderMiscOptions;

  // pegged to benchmark
  long referenceContractId = 0;
  // This amount and referenceChangeAmount start at 0, whereas the trigger and adjusted prices
  // below start at UNSET_DOUBLE, so one test for "unset" does not fit the whole group.
  double peggedChangeAmount = 0;
  bool isPeggedChangeAmountDecrease = false;
  double referenceChangeAmount = 0;
  std::string referenceExchangeId;
  std::string adjustedOrderType;
  double triggerPrice = UNSET_DOUBLE;
  double adjustedStopPrice = UNSET_DOUBLE;
  double adjustedStopLimitPrice = UNSET_DOUBLE;
  double adjustedTrailingAmount = UNSET_DOUBLE;
  int adjustableTrailingUnit = 0;
  double lmtPriceOffset = UNSET_DOUBLE;

  // Order matters: each condition carries the "a" or "o" that links it to its neighbour, so
  // sorting the list can change what the whole expression means.
  std::vector<OrderCondition> conditions;
  bool conditionsCancelOrder = false;
  bool conditionsIgnoreRth = false;

  std::string extOperator;
  SoftDollarTier softDollarTier;
  double cashQty = UNSET_DOUBLE;

  std::string mifid2DecisionMaker;
  std::string mifid2DecisionAlgo;
  std::string mifid2ExecutionTrader;
  std::string mifid2ExecutionAlgo;

  bool dontUseAutoPriceForHedge = false;
  bool isOmsContainer = false;
  bool discretionaryUpToLimitPrice = false;

  std::string autoCancelDate;
  Decimal filledQuantity;
  int refFuturesConId = 0;
  bool autoCancelParent = false;
  std::string shareholder;
  bool imbalanceOnly = false;
  bool routeMarketableToBbo = false;
  // 64 bits wide like permId; storing it in an OrderId could cut it off where long has 32 bits.
  long long parentPermId = 0;

  // Three states in one int. Converting it to bool would turn the unset marker INT_MAX into true,
  // that is, "TWS default" into "on", so compare with UNSET_INTEGER first.
  int usePriceMgmtAlgo = UNSET_INTEGER;  // unset = TWS default, 0 off, 1 on
  int duration = UNSET_INTEGER;
  int postToAts = UNSET_INTEGER;
  std::string advancedErrorOverride;
  std::string manualOrderTime;
  int minTradeQty = UNSET_INTEGER;
  int minCompeteSize = UNSET_INTEGER;
  // This offset and the two after it use DBL_MAX for unset, so that 0 stays available as a real
  // offset.
  double competeAgainstBestOffset = UNSET_DOUBLE;
  double midOffsetAtWhole = UNSET_DOUBLE;
  double midOffsetAtHalf = UNSET_DOUBLE;
  std::string customerAccount;
  bool professionalCustomer = false;
  std::string bondAccruedInterest;
  bool includeOvernight = false;
  int manualOrderIndicator = UNSET_INTEGER;
  std::string submitter;

  bool eTradeOnly = false;
  bool firmQuoteOnly = false;
  double nbboPriceCap = UNSET_DOUBLE;

  // The unset markers are ordinary numbers that equal themselves, so two default orders compare
  // equal. With NaN as the marker they would not.
  friend bool operator==(const Order&, const Order&) = default;
};

// The fields a cancel request can carry besides the order's id, which is not kept here.
struct OrderCancel {
  std::string manualOrderCancelTime;
  std::string extOperator;
  int manualOrderIndicator = UNSET_INTEGER;
  friend bool operator==(const OrderCancel&, const OrderCancel&) = default;
};

// The margin figures come in threes: before, change and after. Check each for UNSET_DOUBLE before
// calculating: DBL_MAX minus 500 is still DBL_MAX after rounding, and DBL_MAX plus DBL_MAX is
// infinity, which no longer matches the marker.
struct OrderState {
  std::string status;
  double initMarginBefore = UNSET_DOUBLE;
  double maintMarginBefore = UNSET_DOUBLE;
  double equityWithLoanBefore = UNSET_DOUBLE;
  double initMarginChange = UNSET_DOUBLE;
  double maintMarginChange = UNSET_DOUBLE;
  double equityWithLoanChange = UNSET_DOUBLE;
  double initMarginAfter = UNSET_DOUBLE;
  double maintMarginAfter = UNSET_DOUBLE;
  double equityWithLoanAfter = UNSET_DOUBLE;
  double commissionAndFees = UNSET_DOUBLE;
  // With maxCommissionAndFees, the bounds of an estimate; either can be unset on its own, so test
  // them separately.
  double minCommissionAndFees = UNSET_DOUBLE;
  double maxCommissionAndFees = UNSET_DOUBLE;
  std::string commissionAndFeesCurrency;
  std::string warningText;
  std::string completedTime;
  std::string completedStatus;
  friend bool operator==(const OrderState&, const OrderState&) = default;
};

}  // namespace tws
