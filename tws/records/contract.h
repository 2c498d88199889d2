// The broker's contract records, with the broker's field names so that gateway code
// reads like the API it was written against. Combo legs are held by value. Stable.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tws/records/common.h"

namespace tws {

// A leg has no price of its own; per-leg prices are in Order::orderComboLegs and match the legs by
// position, so reordering one list means reordering the other. As in the other records, the
// defaulted comparison takes in each member, and a newly added field joins it by itself.
struct ComboLeg {
  long conId = 0;
  long ratio = 0;
  std::string action;  // BUY, SELL, SSHORT
  std::string exchange;
  int openClose = 0;  // 0 same as parent, 1 open, 2 close, 3 unknown
  int shortSaleSlot = 0;
  std::string designatedLocation;
  // -1 is the unset value here, not UNSET_INTEGER; Order::exemptCode uses the same default.
  int exemptCode = -1;
  friend bool operator==(const ComboLeg&, const ComboLeg&) = default;
};

// Plain zeros are the defaults, so the record cannot say by itself whether it was filled in; the
// optional in Contract does that.
struct DeltaNeutralContract {
  long conId = 0;
  double delta = 0;
  double price = 0;
  friend bool operator==(const DeltaNeutralContract&, const DeltaNeutralContract&) = default;
};

// Copying a contract copies its legs and its delta-neutral part too, so no two contracts share
// state. Equality compares what is filled in and not which instrument is meant: a contract with
// only conId set differs from the same one with its symbol and exchange added.
struct Contract {
  long conId = 0;
  std::string symbol;
  std::string secType;
  // Holds either a month or a full date as text, for example 202512 or 20251219, so check the
  // length before parsing it.
  std::string lastTradeDateOrContractMonth;
  std::string lastTradeDate;
  // Defaults to 0, not UNSET_DOUBLE, so a test for the unset marker does not find a contract
  // without a strike.
  double strike = 0;
  std::string right;
  std::string multiplier;
  std::string exchange;
  std::string primaryExchange;
  std::string currency;
  std::string localSymbol;
  std::string tradingClass;
  bool includeExpired = false;
  std::string secIdType;
  std::string secId;
  std::string description;
  std::string issuerId;
  std::string comboLegsDescrip;
  std::vector<ComboLeg> comboLegs;
  // An empty optional and one that holds only zeros are different states and compare unequal, so
  // test for presence, not for conId 0.
  std::optional<DeltaNeutralContract> deltaNeutralContract;
  friend bool operator==(const Contract&, const Contract&) = default;
};

struct IneligibilityReason {
  std::string id;
  std::string description;
  friend bool operator==(const IneligibilityReason&, const IneligibilityReason&) = default;
};

// Contains a whole Contract, so comparing two details also compares their contracts, legs
// included.
struct ContractDetails {
  Contract contract;
  std::string marketName;
  double minTick = 0;
  std::string orderTypes;
  std::string validExchanges;
  long priceMagnifier = 0;
  int underConId = 0;
  std::string longName;
  std::string contractMonth;
  std::string industry;
  std::string category;
  std::string subcategory;
  std::string timeZoneId;
  std::string tradingHours;
  std::string liquidHours;
  std::string evRule;
  double evMultiplier = 0;
  // A vector, so the same pairs in another order make two records unequal.
  TagValueList secIdList;
  int aggGroup = 0;
  std::string underSymbol;
  std::string underSecType;
  std::string marketRuleIds;
  std::string realExpirationDate;
  std::string lastTradeTime;
  std::string stockType;
  Decimal minSize;
  Decimal sizeIncrement;
  Decimal suggestedSizeIncrement;

  // Funds (sent only for secType FUND).
  std::string fundName;
  std::string fundFamily;
  std::string fundType;
  std::string fundFrontLoad;
  std::string fundBackLoad;
  std::string fundBackLoadTimeInterval;
  std::string fundManagementFee;
  bool fundClosed = false;
  bool fundClosedForNewInvestors = false;
  bool fundClosedForNewMoney = false;
  std::string fundNotifyAmount;
  std::string fundMinimumInitialPurchase;
  std::string fundSubsequentMinimumPurchase;
  std::string fundBlueSkyStates;
  std::string fundBlueSkyTerritories;
  std::string fundDistributionPolicyIndicator;
  std::string fundAssetType;

  std::vector<IneligibilityReason> ineligibilityReasonList;

  // Bonds (bond contract data; kept for completeness of the record).
  std::string cusip;
  std::string ratings;
  std::string descAppend;
  std::string bondType;
  std::string couponType;
  bool callable = false;
  bool putable = false;
  double coupon = 0;
  bool convertible = false;
  std::string maturity;
  std::string issueDate;
  std::string nextOptionDate;
  std::string nextOptionType;
  bool nextOptionPartial = false;
  std::string notes;

  friend bool operator==(const ContractDetails&, const ContractDetails&) = default;
};

}  // namespace tws
