/*
 * Converts TWS records to JSON and back by walking one field list per record type with a callback.
 * Writing goes from to_json through record_json and value_json, which call each other for nested
 * records; reading goes from record_from_json or tag_values_from_json through read_record and
 * read_value in the same way. The C++ type of a member picks its JSON form, so the two directions
 * need matching branches for a type. Reading starts from a default-built object, overwrites the
 * fields present and throws std::invalid_argument with the path of a value that does not fit.
 */
#include "tws/tools/record_json.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tws::tools {
namespace {

// One named list of fields per record; writing and reading both walk it.
template <class F>
void each_field(TagValue& t, F&& f) {
  // The string is the JSON key in both directions, so renaming one changes what twscli prints and
  // what it accepts. The order of the calls is the order in the printed line, since Json keeps
  // insertion order; input may come in any order because reading looks each name up.
  f("tag", t.tag);
  f("value", t.value);
}

template <class F>
void each_field(ComboLeg& l, F&& f) {
  f("conId", l.conId);
  f("ratio", l.ratio);
  f("action", l.action);
  f("exchange", l.exchange);
  f("openClose", l.openClose);
  f("shortSaleSlot", l.shortSaleSlot);
  f("designatedLocation", l.designatedLocation);
  f("exemptCode", l.exemptCode);
}

template <class F>
void each_field(DeltaNeutralContract& d, F&& f) {
  f("conId", d.conId);
  f("delta", d.delta);
  f("price", d.price);
}

// Reached on its own and also inside ContractDetails. A member left out of this list would vanish
// from the output and be refused as an unknown field on input, so a new member of the record needs
// a line here.
template <class F>
void each_field(Contract& c, F&& f) {
  f("conId", c.conId);
  f("symbol", c.symbol);
  f("secType", c.secType);
  f("lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth);
  f("lastTradeDate", c.lastTradeDate);
  f("strike", c.strike);
  f("right", c.right);
  f("multiplier", c.multiplier);
  f("exchange", c.exchange);
  f("primaryExchange", c.primaryExchange);
  f("currency", c.currency);
  f("localSymbol", c.localSymbol);
  f("tradingClass", c.tradingClass);
  f("includeExpired", c.includeExpired);
  f("secIdType", c.secIdType);
  f("secId", c.secId);
  f("description", c.description);
  f("issuerId", c.issuerId);
  f("comboLegsDescrip", c.comboLegsDescrip);
  f("comboLegs", c.comboLegs);
  f("deltaNeutralContract", c.deltaNeutralContract);
}

template <class F>
void each_field(IneligibilityReason& r, F&& f) {
  f("id", r.id);
  f("description", r.description);
}

template <class F>
void each_field(ContractDetails& d, F&& f) {
  // Printed as a nested object under its own key, through the Contract list above, not merged into
  // the keys of the details.
  f("contract", d.contract);
  f("marketName", d.marketName);
  f("minTick", d.minTick);
  f("orderTypes", d.orderTypes);
  f("validExchanges", d.validExchanges);
  f("priceMagnifier", d.priceMagnifier);
  f("underConId", d.underConId);
  f("longName", d.longName);
  f("contractMonth", d.contractMonth);
  f("industry", d.industry);
  f("category", d.category);
  f("subcategory", d.subcategory);
  f("timeZoneId", d.timeZoneId);
  f("tradingHours", d.tradingHours);
  f("liquidHours", d.liquidHours);
  f("evRule", d.evRule);
  f("evMultiplier", d.evMultiplier);
  f("secIdList", d.secIdList);
  f("aggGroup", d.aggGroup);
  f("underSymbol", d.underSymbol);
  f("underSecType", d.underSecType);
  f("marketRuleIds", d.marketRuleIds);
  f("realExpirationDate", d.realExpirationDate);
  f("lastTradeTime", d.lastTradeTime);
  f("stockType", d.stockType);
  f("minSize", d.minSize);
  f("sizeIncrement", d.sizeIncrement);
  f("suggestedSizeIncrement", d.suggestedSizeIncrement);
  f("fundName", d.fundName);
  f("fundFamily", d.fundFamily);
  f("fundType", d.fundType);
  f("fundFrontLoad", d.fundFrontLoad);
  f("fundBackLoad", d.fundBackLoad);
  f("fundBackLoadTimeInterval", d.fundBackLoadTimeInterval);
  f("fundManagementFee", d.fundManagementFee);
  f("fundClosed", d.fundClosed);
  f("fundClosedForNewInvestors", d.fundClosedForNewInvestors);
  f("fundClosedForNewMoney", d.fundClosedForNewMoney);
  f("fundNotifyAmount", d.fundNotifyAmount);
  f("fundMinimumInitialPurchase", d.fundMinimumInitialPurchase);
  f("fundSubsequentMinimumPurchase", d.fundSubsequentMinimumPurchase);
  f("fundBlueSkyStates", d.fundBlueSkyStates);
  f("fundBlueSkyTerritories", d.fundBlueSkyTerritories);
  f("fundDistributionPolicyIndicator", d.fundDistributionPolicyIndicator);
  f("fundAssetType", d.fundAssetType);
  f("ineligibilityReasonList", d.ineligibilityReasonList);
  f("cusip", d.cusip);
  f("ratings", d.ratings);
  f("descAppend", d.descAppend);
  f("bondType", d.bondType);
  f("couponType", d.couponType);
  f("callable", d.callable);
  f("putable", d.putable);
  f("coupon", d.coupon);
  f("convertible", d.convertible);
  f("maturity", d.maturity);
  f("issueDate", d.issueDate);
  f("nextOptionDate", d.nextOptionDate);
  f("nextOptionType", d.nextOptionType);
  f("nextOptionPartial", d.nextOptionPartial);
  f("notes", d.notes);
}

template <class F>
void each_field(OrderComboLeg& l, F&& f) {
  // A leg with one member is still an object, {"price": 1.5}; a bare 1.5 in its place is refused
  // with "expected an object".
  f("price", l.price);
}

// One flat list serves all condition types: output carries every key whatever type says, and input
// may leave out the keys a type has no use for, which then keep their defaults. Whether the fields
// given suit the type is not checked at this level.
template <class F>
void each_field(OrderCondition& c, F&& f) {
  f("type", c.type);
  f("conjunctionConnection", c.conjunctionConnection);
  f("isMore", c.isMore);
  f("value", c.value);
  f("conId", c.conId);
  f("exchange", c.exchange);
  f("triggerMethod", c.triggerMethod);
  f("secType", c.secType);
  f("symbol", c.symbol);
}

template <class F>
void each_field(SoftDollarTier& t, F&& f) {
  f("name", t.name);
  f("value", t.value);
  f("displayName", t.displayName);
}

// Walked in both directions, so an order printed by twscli can be given back as input with the
// same keys. A key that is absent on input leaves the member at its default, which differs from an
// explicit null: null sets a double or a Decimal to its unset value and is refused for integers,
// booleans and strings.
template <class F>
void each_field(Order& o, F&& f) {
  f("orderId", o.orderId);
  f("clientId", o.clientId);
  f("permId", o.permId);
  f("action", o.action);
  f("totalQuantity", o.totalQuantity);
  f("orderType", o.orderType);
  f("lmtPrice", o.lmtPrice);
  f("auxPrice", o.auxPrice);
  f("tif", o.tif);
  f("activeStartTime", o.activeStartTime);
  f("activeStopTime", o.activeStopTime);
  f("ocaGroup", o.ocaGroup);
  f("ocaType", o.ocaType);
  f("orderRef", o.orderRef);
  f("transmit", o.transmit);
  f("parentId", o.parentId);
  f("blockOrder", o.blockOrder);
  f("sweepToFill", o.sweepToFill);
  f("displaySize", o.displaySize);
  f("triggerMethod", o.triggerMethod);
  f("outsideRth", o.outsideRth);
  f("hidden", o.hidden);
  f("goodAfterTime", o.goodAfterTime);
  f("goodTillDate", o.goodTillDate);
  f("rule80A", o.rule80A);
  f("allOrNone", o.allOrNone);
  f("minQty", o.minQty);
  f("percentOffset", o.percentOffset);
  f("overridePercentageConstraints", o.overridePercentageConstraints);
  f("trailStopPrice", o.trailStopPrice);
  f("trailingPercent", o.trailingPercent);
  f("faGroup", o.faGroup);
  f("faProfile", o.faProfile);
  f("faMethod", o.faMethod);
  f("faPercentage", o.faPercentage);
  f("openClose", o.openClose);
  f("origin", o.origin);
  f("shortSaleSlot", o.shortSaleSlot);
  f("designatedLocation", o.designatedLocation);
  f("exemptCode", o.exemptCode);
  f("discretionaryAmt", o.discretionaryAmt);
  f("optOutSmartRouting", o.optOutSmartRouting);
  f("auctionStrategy", o.auctionStrategy);
  f("startingPrice", o.startingPrice);
  f("stockRefPrice", o.stockRefPrice);
  f("delta", o.delta);
  f("stockRangeLower", o.stockRangeLower);
  f("stockRangeUpper", o.stockRangeUpper);
  f("randomizeSize", o.randomizeSize);
  f("randomizePrice", o.randomizePrice);
  f("volatility", o.volatility);
  f("volatilityType", o.volatilityType);
  f("deltaNeutralOrderType", o.deltaNeutralOrderType);
  f("deltaNeutralAuxPrice", o.deltaNeutralAuxPrice);
  f("deltaNeutralConId", o.deltaNeutralConId);
  f("deltaNeutralSettlingFirm", o.deltaNeutralSettlingFirm);
  f("deltaNeutralClearingAccount", o.deltaNeutralClearingAccount);
  f("deltaNeutralClearingIntent", o.deltaNeutralClearingIntent);
  f("deltaNeutralOpenClose", o.deltaNeutralOpenClose);
  f("deltaNeutralShortSale", o.deltaNeutralShortSale);
  f("deltaNeutralShortSaleSlot", o.deltaNeutralShortSaleSlot);
  f("deltaNeutralDesignatedLocation", o.deltaNeutralDesignatedLocation);
  f("continuousUpdate", o.continuousUpdate);
  f("referencePriceType", o.referencePriceType);
  f("basisPoints", o.basisPoints);
  f("basisPointsType", o.basisPointsType);
  f("scaleInitLevelSize", o.scaleInitLevelSize);
  f("scaleSubsLevelSize", o.scaleSubsLevelSize);
  f("scalePriceIncrement", o.scalePriceIncrement);
  f("scalePriceAdjustValue", o.scalePriceAdjustValue);
  f("scalePriceAdjustInterval", o.scalePriceAdjustInterval);
  f("scaleProfitOffset", o.scaleProfitOffset);
  f("scaleAutoReset", o.scaleAutoReset);
  f("scaleInitPosition", o.scaleInitPosition);
  f("scaleInitFillQty", o.scaleInitFillQty);
  f("scaleRandomPercent", o.scaleRandomPercent);
  f("scaleTable", o.scaleTable);
  f("hedgeType", o.hedgeType);
  f("hedgeParam", o.hedgeParam);
  f("account", o.account);
  f("settlingFirm", o.settlingFirm);
  f("clearingAccount", o.clearingAccount);
  f("clearingIntent", o.clearingIntent);
  f("algoStrategy", o.algoStrategy);
  f("algoParams", o.algoParams);
  f("smartComboRoutingParams", o.smartComboRoutingParams);
  f("algoId", o.algoId);
  f("whatIf", o.whatIf);
  f("notHeld", o.notHeld);
  f("solicited", o.solicited);
  f("modelCode", o.modelCode);
  f("orderComboLegs", o.orderComboLegs);
  f("orderMiscOptions", o.orderMiscOptions);
  f("referenceContractId", o.referenceContractId);
  f("peggedChangeAmount", o.peggedChangeAmount);
  f("isPeggedChangeAmountDecrease", o.isPeggedChangeAmountDecrease);
  f("referenceChangeAmount", o.referenceChangeAmount);
  f("referenceExchangeId", o.referenceExchangeId);
  f("adjustedOrderType", o.adjustedOrderType);
  f("triggerPrice", o.triggerPrice);
  f("adjustedStopPrice", o.adjustedStopPrice);
  f("adjustedStopLimitPrice", o.adjustedStopLimitPrice);
  f("adjustedTrailingAmount", o.adjustedTrailingAmount);
  f("adjustableTrailingUnit", o.adjustableTrailingUnit);
  f("lmtPriceOffset", o.lmtPriceOffset);
  f("conditions", o.conditions);
  f("conditionsCancelOrder", o.conditionsCancelOrder);
  f("conditionsIgnoreRth", o.conditionsIgnoreRth);
  f("extOperator", o.extOperator);
  f("softDollarTier", o.softDollarTier);
  f("cashQty", o.cashQty);
  f("mifid2DecisionMaker", o.mifid2DecisionMaker);
  f("mifid2DecisionAlgo", o.mifid2DecisionAlgo);
  f("mifid2ExecutionTrader", o.mifid2ExecutionTrader);
  f("mifid2ExecutionAlgo", o.mifid2ExecutionAlgo);
  f("dontUseAutoPriceForHedge", o.dontUseAutoPriceForHedge);
  f("isOmsContainer", o.isOmsContainer);
  f("discretionaryUpToLimitPrice", o.discretionaryUpToLimitPrice);
  f("autoCancelDate", o.autoCancelDate);
  f("filledQuantity", o.filledQuantity);
  f("refFuturesConId", o.refFuturesConId);
  f("autoCancelParent", o.autoCancelParent);
  f("shareholder", o.shareholder);
  f("imbalanceOnly", o.imbalanceOnly);
  f("routeMarketableToBbo", o.routeMarketableToBbo);
  f("parentPermId", o.parentPermId);
  f("usePriceMgmtAlgo", o.usePriceMgmtAlgo);
  f("duration", o.duration);
  f("postToAts", o.postToAts);
  f("advancedErrorOverride", o.advancedErrorOverride);
  f("manualOrderTime", o.manualOrderTime);
  f("minTradeQty", o.minTradeQty);
  f("minCompeteSize", o.minCompeteSize);
  f("competeAgainstBestOffset", o.competeAgainstBestOffset);
  f("midOffsetAtWhole", o.midOffsetAtWhole);
  f("midOffsetAtHalf", o.midOffsetAtHalf);
  f("customerAccount", o.customerAccount);
  f("professionalCustomer", o.professionalCustomer);
  f("bondAccruedInterest", o.bondAccruedInterest);
  f("includeOvernight", o.includeOvernight);
  f("manualOrderIndicator", o.manualOrderIndicator);
  f("submitter", o.submitter);
  f("eTradeOnly", o.eTradeOnly);
  f("firmQuoteOnly", o.firmQuoteOnly);
  f("nbboPriceCap", o.nbboPriceCap);
}

// Used for reading only, with each key optional; {} gives a default OrderCancel.
template <class F>
void each_field(OrderCancel& c, F&& f) {
  f("manualOrderCancelTime", c.manualOrderCancelTime);
  f("extOperator", c.extOperator);
  f("manualOrderIndicator", c.manualOrderIndicator);
}

template <class F>
void each_field(OrderState& s, F&& f) {
  f("status", s.status);
  f("initMarginBefore", s.initMarginBefore);
  f("maintMarginBefore", s.maintMarginBefore);
  f("equityWithLoanBefore", s.equityWithLoanBefore);
  f("initMarginChange", s.initMarginChange);
  f("maintMarginChange", s.maintMarginChange);
  f("equityWithLoanChange", s.equityWithLoanChange);
  f("initMarginAfter", s.initMarginAfter);
  f("maintMarginAfter", s.maintMarginAfter);
  f("equityWithLoanAfter", s.equityWithLoanAfter);
  f("commissionAndFees", s.commissionAndFees);
  f("minCommissionAndFees", s.minCommissionAndFees);
  f("maxCommissionAndFees", s.maxCommissionAndFees);
  f("commissionAndFeesCurrency", s.commissionAndFeesCurrency);
  f("warningText", s.warningText);
  f("completedTime", s.completedTime);
  f("completedStatus", s.completedStatus);
}

template <class F>
void each_field(Execution& e, F&& f) {
  f("execId", e.execId);
  f("time", e.time);
  f("acctNumber", e.acctNumber);
  f("exchange", e.exchange);
  f("side", e.side);
  f("shares", e.shares);
  f("price", e.price);
  f("permId", e.permId);
  f("clientId", e.clientId);
  f("orderId", e.orderId);
  f("liquidation", e.liquidation);
  f("cumQty", e.cumQty);
  f("avgPrice", e.avgPrice);
  f("orderRef", e.orderRef);
  f("evRule", e.evRule);
  f("evMultiplier", e.evMultiplier);
  f("modelCode", e.modelCode);
  f("lastLiquidity", e.lastLiquidity);
  f("pendingPriceRevision", e.pendingPriceRevision);
}

template <class F>
void each_field(ExecutionFilter& x, F&& f) {
  f("clientId", x.clientId);
  f("acctCode", x.acctCode);
  f("time", x.time);
  f("symbol", x.symbol);
  f("secType", x.secType);
  f("exchange", x.exchange);
  f("side", x.side);
}

template <class F>
void each_field(ScannerSubscription& s, F&& f) {
  f("numberOfRows", s.numberOfRows);
  f("instrument", s.instrument);
  f("locationCode", s.locationCode);
  f("scanCode", s.scanCode);
  f("abovePrice", s.abovePrice);
  f("belowPrice", s.belowPrice);
  f("aboveVolume", s.aboveVolume);
  f("marketCapAbove", s.marketCapAbove);
  f("marketCapBelow", s.marketCapBelow);
  f("moodyRatingAbove", s.moodyRatingAbove);
  f("moodyRatingBelow", s.moodyRatingBelow);
  f("spRatingAbove", s.spRatingAbove);
  f("spRatingBelow", s.spRatingBelow);
  f("maturityDateAbove", s.maturityDateAbove);
  f("maturityDateBelow", s.maturityDateBelow);
  f("couponRateAbove", s.couponRateAbove);
  f("couponRateBelow", s.couponRateBelow);
  f("excludeConvertible", s.excludeConvertible);
  f("averageOptionVolumeAbove", s.averageOptionVolumeAbove);
  f("scannerSettingPairs", s.scannerSettingPairs);
  f("stockTypeFilter", s.stockTypeFilter);
}

template <class F>
void each_field(CommissionAndFeesReport& r, F&& f) {
  f("execId", r.execId);
  f("commissionAndFees", r.commissionAndFees);
  f("currency", r.currency);
  f("realizedPNL", r.realizedPNL);
  f("yield", r.yield);
  f("yieldRedemptionDate", r.yieldRedemptionDate);
}

template <class F>
void each_field(BarData& b, F&& f) {
  f("date", b.date);
  f("open", b.open);
  f("high", b.high);
  f("low", b.low);
  f("close", b.close);
  f("volume", b.volume);
  f("wap", b.wap);
  f("barCount", b.barCount);
}

template <class F>
void each_field(TickAttrib& a, F&& f) {
  f("canAutoExecute", a.canAutoExecute);
  f("pastLimit", a.pastLimit);
  f("preOpen", a.preOpen);
}

// This and the two other historical tick records below are printed as elements of an array through
// the list form of to_json; none of them has a to_json for a single tick.
template <class F>
void each_field(HistoricalTick& t, F&& f) {
  f("time", t.time);
  f("price", t.price);
  f("size", t.size);
}

template <class F>
void each_field(TickAttribBidAsk& a, F&& f) {
  f("bidPastLow", a.bidPastLow);
  f("askPastHigh", a.askPastHigh);
}

template <class F>
void each_field(HistoricalTickBidAsk& t, F&& f) {
  f("time", t.time);
  f("tickAttribBidAsk", t.tickAttribBidAsk);
  f("priceBid", t.priceBid);
  f("priceAsk", t.priceAsk);
  f("sizeBid", t.sizeBid);
  f("sizeAsk", t.sizeAsk);
}

template <class F>
void each_field(TickAttribLast& a, F&& f) {
  f("pastLimit", a.pastLimit);
  f("unreported", a.unreported);
}

template <class F>
void each_field(HistoricalTickLast& t, F&& f) {
  f("time", t.time);
  f("tickAttribLast", t.tickAttribLast);
  f("price", t.price);
  f("size", t.size);
  f("exchange", t.exchange);
  f("specialConditions", t.specialConditions);
}

template <class F>
void each_field(HistogramEntry& e, F&& f) {
  f("price", e.price);
  f("size", e.size);
}

// Partial specialisations are needed because is_same compares with one concrete type and cannot
// ask whether a type is some vector. Only vectors with the default allocator match; other
// containers fall to the record branch and fail to compile there for want of an each_field.
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Declared ahead because value_json and record_json call each other.
template <class R>
Json record_json(const R& r);

// Chooses the JSON form at compile time from the exact member type. double and Decimal have their
// own branches since their unset values must turn into null; integers, booleans and strings go out
// unchanged. The last branch takes the type for a record, so an enum or a pointer member does not
// compile until it is given a branch or a field list.
template <class T>
Json value_json(const T& v) {
  if constexpr (std::is_same_v<T, double>) {
    return double_json(v);
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return decimal_json(v);
  } else if constexpr (std::is_same_v<T, bool> || std::is_integral_v<T> ||
                       std::is_same_v<T, std::string>) {
    return Json(v);
  } else if constexpr (IsVector<T>::value) {
    Json a = Json::array();
    // Elements go back through value_json, so a list of doubles gets the same null and Infinity
    // treatment as a single double; an empty list prints as [] and not as null.
    for (const auto& e : v) a.push_back(value_json(e));
    return a;
  } else if constexpr (IsOptional<T>::value) {
    return v ? value_json(*v) : Json(nullptr);
  } else {
    return record_json(v);
  }
}

// Walks the field list with a lambda that takes each member as const, so the const_cast never
// leads to a write. A field list that assigned to a member would break this and modify a record
// the caller passed as const.
template <class R>
Json record_json(const R& r) {
  Json j = Json::object();
  // The field lists take mutable references so that reading can share them; writing only reads.
  each_field(const_cast<R&>(r), [&](const char* name, const auto& v) { j[name] = value_json(v); });
  return j;
}

// Marked noreturn so that decimal_from_json can end with it and needs no return value there. A
// message reads like contract.symbol: expected a string.
[[noreturn]] void bad(const std::string& what, const char* expected) {
  throw std::invalid_argument(what + ": expected " + expected);
}

template <class R>
void read_record(const Json& j, R& r, const std::string& what);

// The reading counterpart of value_json, with v overwritten in place. what is the path so far and
// grows at each level, so a wrong value in the second pair of a tag list given as mktDataOptions
// is reported as mktDataOptions[1].value. A throw can leave v half filled; the functions that
// start a read use a local object, which is then dropped.
template <class T>
void read_value(const Json& j, T& v, const std::string& what) {
  if constexpr (std::is_same_v<T, double>) {
    // null is how double_json prints an unset double, so the unset state survives a round trip.
    if (j.is_null()) {
      v = UNSET_DOUBLE;
    } else if (j.is_number()) {
      // is_number holds for integers as well, so 5 and 5.0 both give 5.0; a quoted "5" is refused.
      v = j.get<double>();
    } else if (j == "Infinity" || j == "-Infinity") {
      v = j == "Infinity" ? std::numeric_limits<double>::infinity()
                          : -std::numeric_limits<double>::infinity();
    } else {
      bad(what, "a number, \"Infinity\" or null");
    }
  } else if constexpr (std::is_same_v<T, Decimal>) {
    v = decimal_from_json(j, what.c_str());
  } else if constexpr (std::is_same_v<T, bool>) {
    // 0 and 1 are accepted beside false and true; 2, 1.0 and the text "true" are refused. Booleans
    // need this branch before the integral one, because is_integral_v also holds for bool.
    if (j.is_boolean())
      v = j.get<bool>();
    else if (j.is_number_integer() && (j.get<long long>() == 0 || j.get<long long>() == 1))
      v = j.get<long long>() == 1;
    else
      bad(what, "true or false");
  } else if constexpr (std::is_integral_v<T>) {
    // 3.0 is refused too: the JSON library stores a number written with a fraction or exponent as
    // a float, even when its value is whole.
    if (!j.is_number_integer()) bad(what, "an integer");
    // An unsigned number past long long would read back negative (2^64-1 as -1).
    if (j.is_number_unsigned() && j.get<unsigned long long>() > LLONG_MAX)
      bad(what, "an integer in range");
    // Read wide, then compared with the limits of T, so the cast below cannot change the value.
    // For a 32-bit int, 2147483647 passes and 2147483648 is refused.
    const auto n = j.get<long long>();
    if (n < static_cast<long long>(std::numeric_limits<T>::min()) ||
        n > static_cast<long long>(std::numeric_limits<T>::max()))
      bad(what, "an integer in range");
    v = static_cast<T>(n);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) bad(what, "a string");
    v = j.get<std::string>();
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) bad(what, "an array");
    // clear before resize makes every element a freshly built one; with resize alone, elements
    // already in v would keep their old contents for keys that the input omits.
    v.clear();
    v.resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i)
      read_value(j[i], v[i], what + "[" + std::to_string(i) + "]");
  } else if constexpr (IsOptional<T>::value) {
    // null and {} differ for an optional record: null leaves it empty, {} fills it with a default
    // record.
    if (j.is_null()) {
      v.reset();
    } else {
      v.emplace();
      read_value(j, *v, what);
    }
  } else {
    read_record(j, v, what);
  }
}

template <class R>
void read_record(const Json& j, R& r, const std::string& what) {
  if (!j.is_object()) bad(what, "an object");
  // Counts the listed fields found in j. If that equals the number of keys, nothing is unknown and
  // the second pass is skipped. {"symbol": "X", "sybmol": "Y"} gives known 1 against size 2, so
  // the keys are gone through and sybmol is named in the error.
  std::size_t known = 0;
  each_field(r, [&](const char* name, auto& v) {
    if (auto it = j.find(name); it != j.end()) {
      read_value(*it, v, what + "." + name);
      ++known;
    }
  });
  if (known != j.size()) {
    for (const auto& item : j.items()) {
      const std::string& key = item.key();
      bool found = false;
      each_field(r, [&](const char* name, auto&) { found = found || key == name; });
      if (!found) throw std::invalid_argument(what + ": unknown field \"" + key + "\"");
    }
  }
}

template <class R>
R record_from_json(const Json& j, const char* what) {
  // Keys absent from j keep what default construction of R gives them; what becomes the root of
  // the path in error messages.
  R r;
  read_record(j, r, what);
  return r;
}

}  // namespace

// UNSET_DOUBLE is a marker that is assigned, not computed, so an exact comparison finds it.
// Without this test it would print as an ordinary number.
Json double_json(double v) {
  if (v == UNSET_DOUBLE) return nullptr;
  // JSON has no infinity; the API uses it (a peg-best offset "up to mid"), so spell it out.
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return v;
}
// Decimals travel as text, which keeps digits that a JSON number could lose when its reader stores
// it as a double. decimal_from_json accepts the same text.
Json decimal_json(const Decimal& d) {
  return d.is_set() ? Json(d.to_string()) : Json(nullptr);
}

// Every record prints through its field list.
#define TWS_RECORD_JSON(Type)   \
  Json to_json(const Type& r) { \
    return record_json(r);      \
  }
// These definitions give other source files access to record_json, which has internal linkage.
// JsonWrapper's arg_json picks them up when a to_json exists for the argument's type, so a record
// that a callback passes by itself needs a line here and a declaration in the header.
TWS_RECORD_JSON(Contract)
TWS_RECORD_JSON(ContractDetails)
TWS_RECORD_JSON(Order)
TWS_RECORD_JSON(OrderState)
TWS_RECORD_JSON(Execution)
TWS_RECORD_JSON(CommissionAndFeesReport)
TWS_RECORD_JSON(BarData)
TWS_RECORD_JSON(TickAttrib)
TWS_RECORD_JSON(TickAttribLast)
TWS_RECORD_JSON(TickAttribBidAsk)
#undef TWS_RECORD_JSON

// Lists of ticks and histogram entries: an array of their records.
#define TWS_LIST_JSON(Type)                  \
  Json to_json(const std::vector<Type>& v) { \
    return value_json(v);                    \
  }
TWS_LIST_JSON(HistoricalTick)
TWS_LIST_JSON(HistoricalTickBidAsk)
TWS_LIST_JSON(HistoricalTickLast)
TWS_LIST_JSON(HistogramEntry)
#undef TWS_LIST_JSON

Decimal decimal_from_json(const Json& j, const char* what) {
  if (j.is_null()) return UNSET_DECIMAL;
  // Text that try_parse rejects falls through the number tests below, which a string fails, and
  // reaches the last bad.
  Decimal d;
  // A decimal given as a string stays exact; a JSON number goes through its shortest form.
  if (j.is_string() && Decimal::try_parse(j.get<std::string>(), d)) return d;
  // This test stands before the integer one because is_number_integer is also true for unsigned
  // numbers.
  if (j.is_number_unsigned() && j.get<std::uint64_t>() > INT64_MAX)
    bad(what, "a decimal in range");  // not -1 for 2^64-1
  // Whole numbers skip double: 9007199254740993 is 2^53+1 and would come out as 9007199254740992
  // if it went through one.
  if (j.is_number_integer()) return Decimal::from_int(j.get<std::int64_t>());
  if (j.is_number()) return Decimal::from_double(j.get<double>());
  bad(what, "a decimal text, a number or null");
}

// The root name matches the argument name used on request lines, so an error such as
// contract.symbol: expected a string points at the place in the line.
Contract contract_from_json(const Json& j) {
  return record_from_json<Contract>(j, "contract");
}
Order order_from_json(const Json& j) {
  return record_from_json<Order>(j, "order");
}
OrderCancel order_cancel_from_json(const Json& j) {
  return record_from_json<OrderCancel>(j, "orderCancel");
}
ExecutionFilter execution_filter_from_json(const Json& j) {
  return record_from_json<ExecutionFilter>(j, "filter");
}

ScannerSubscription scanner_subscription_from_json(const Json& j) {
  return record_from_json<ScannerSubscription>(j, "subscription");
}

// Takes a JSON array of objects with the keys "tag" and "value". The caller supplies what because
// several requests carry such lists under different argument names. null is refused; [] gives an
// empty list.
TagValueList tag_values_from_json(const Json& j, const char* what) {
  TagValueList list;
  read_value(j, list, what);
  return list;
}

}  // namespace tws::tools
