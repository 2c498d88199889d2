// Contract-details request and the contract-data message with every field it carries.
#pragma once

#include "tws/fields/contract.h"
#include "tws/fields/version_and_id.h"

namespace tws::fields {

// Describes two messages as ordered sequences of fields, handing them one at a time to a visitor f
// that does the actual encoding or decoding. The order of the calls is the wire format, so a
// moved, added or dropped call shifts whatever follows it. Server-version checks decide which
// newer fields take part, and both ends must use the same negotiated version. The request is sent
// from either of two structs through one template, and the answer fills a single ContractData.
struct ReqContractDetails {
  static constexpr int kVersion = 8;
  int version = kVersion;
  TickerId reqId = 0;
  Contract contract;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqContractDetailsRef {
  int version;
  TickerId reqId;
  // Held by reference, so the caller's contract must outlive this struct.
  const Contract& contract;
};

// M is either request struct. Through the by-reference one the contract is const, which suits only
// a visitor that writes.
template <class F, class M>
void req_contract_details_fields(F& f, M& m, int server_version) {
  f(m.version);
  f(m.reqId);
  contract_request_fields(f, m.contract);
  f(m.contract.includeExpired);
  f(m.contract.secIdType);
  f(m.contract.secId);
  if (server_version >= MIN_SERVER_VER_BOND_ISSUERID) f(m.contract.issuerId);
}

struct ContractData {
  TickerId reqId = -1;
  ContractDetails details;
};

// No version field from the size-rules version on, which is below every version we speak.
template <class F>
void contract_data_fields(F& f, ContractData& m, int server_version) {
  ContractDetails& d = m.details;
  Contract& c = d.contract;
  f(m.reqId);
  f(c.symbol);
  f(c.secType);
  // Two members share this one wire field.
  f.joined(c.lastTradeDateOrContractMonth, d.lastTradeTime);
  if (server_version >= MIN_SERVER_VER_LAST_TRADE_DATE) f(c.lastTradeDate);
  f(c.strike);
  f(c.right);
  f(c.exchange);
  f(c.currency);
  f(c.localSymbol);
  f(d.marketName);
  f(c.tradingClass);
  f(c.conId);
  f(d.minTick);
  f(c.multiplier);
  f(d.orderTypes);
  f(d.validExchanges);
  f(d.priceMagnifier);
  f(d.underConId);
  f(d.longName);
  f(c.primaryExchange);
  f(d.contractMonth);
  f(d.industry);
  f(d.category);
  f(d.subcategory);
  f(d.timeZoneId);
  f(d.tradingHours);
  f(d.liquidHours);
  f(d.evRule);
  f(d.evMultiplier);
  f.list(d.secIdList, [&](TagValue& tv) {
    f(tv.tag);
    f(tv.value);
  });
  f(d.aggGroup);
  f(d.underSymbol);
  f(d.underSecType);
  f(d.marketRuleIds);
  f(d.realExpirationDate);
  f(d.stockType);
  f(d.minSize);
  f(d.sizeIncrement);
  f(d.suggestedSizeIncrement);
  // The security type was visited near the top, so a decoder already knows it here. A "STK"
  // contract goes straight past these 17 fields, and a "FUND" one carries them all.
  if (server_version >= MIN_SERVER_VER_FUND_DATA_FIELDS && c.secType == "FUND") {
    f(d.fundName);
    f(d.fundFamily);
    f(d.fundType);
    f(d.fundFrontLoad);
    f(d.fundBackLoad);
    f(d.fundBackLoadTimeInterval);
    f(d.fundManagementFee);
    f(d.fundClosed);
    f(d.fundClosedForNewInvestors);
    f(d.fundClosedForNewMoney);
    f(d.fundNotifyAmount);
    f(d.fundMinimumInitialPurchase);
    f(d.fundSubsequentMinimumPurchase);
    f(d.fundBlueSkyStates);
    f(d.fundBlueSkyTerritories);
    f(d.fundDistributionPolicyIndicator);
    f(d.fundAssetType);
  }
  if (server_version >= MIN_SERVER_VER_INELIGIBILITY_REASONS) {
    f.list(d.ineligibilityReasonList, [&](IneligibilityReason& r) {
      f(r.id);
      f(r.description);
    });
  }
}

struct ContractDataEnd : VersionAndId {};

}  // namespace tws::fields
