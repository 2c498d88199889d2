/*
 * Renders TWS records as one-line text of the form "Name(field=value, ...)". Most overloads feed
 * their fields through a chain of calls on a Line, whose overloads choose by the field's type how
 * to format it and whether to leave it out, and then take the finished string with done(). Records
 * nested in another are rendered first and passed in as plain text. The bar and the tick
 * attributes skip Line and print their full set of fields whatever the values are. The order of
 * the calls is the order of the fields in the output.
 */
#include <charconv>
#include <type_traits>

#include "tws/records/records.h"

namespace tws {
namespace {

// Collects "name=value" pairs; skips empty texts and values left at their defaults.
class Line {
 public:
  explicit Line(const char* name) : out_(name) { out_ += '('; }

  // Returning the Line itself is what lets the calls chain, also on a temporary: it lives until
  // the end of the full expression, and done() hands the text out by value.
  Line& operator()(const char* name, const std::string& v) {
    if (!v.empty()) add(name, v);
    return *this;
  }
  // The default is tested before the unset marker, so the caller's choice decides what vanishes.
  // With the plain default of 0, a zero is dropped and UNSET_DOUBLE prints "UNSET"; with
  // UNSET_DOUBLE as the default, the marker is dropped and a real zero prints as "0".
  Line& operator()(const char* name, double v, double dflt = 0) {
    if (v == dflt) return *this;
    if (v == UNSET_DOUBLE) return add(name, "UNSET");
    char buf[32];
    // Gives the shortest digits that read back as the same double (0.1 gives "0.1"), whatever the
    // locale. At most 24 characters are needed, so the buffer suffices; no NUL is written, hence
    // the string made from the range.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return add(name, std::string(buf, p));
  }
  template <class I, class = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>>
  Line& operator()(const char* name, I v, I dflt = 0) {
    if (v == dflt) return *this;
    // Widening to long long lets the one test serve int and long fields alike.
    if (static_cast<long long>(v) == UNSET_INTEGER || static_cast<long long>(v) == UNSET_LONG)
      return add(name, "UNSET");
    return add(name, std::to_string(v));
  }
  // Shown only when it differs from the default: with a default of true, a true flag is left out
  // and a false one prints "=0".
  Line& flag(const char* name, bool v, bool dflt = false) {
    if (v != dflt) add(name, v ? "1" : "0");
    return *this;
  }
  // Presence rests on is_set() alone; there is no default to compare with.
  Line& operator()(const char* name, const Decimal& v) {
    if (v.is_set()) add(name, v.to_string());
    return *this;
  }
  // Bypasses the filters, so an empty text still shows, as "name=".
  Line& always(const char* name, const std::string& v) { return add(name, v); }
  // Moves the text out, so a Line is finished after this and must not be used again.
  std::string done() {
    out_ += ')';
    return std::move(out_);
  }

 private:
  // The text already holds "Name(" before the first pair, so a flag and not its length tells
  // whether a comma is due. With no pairs at all the result is "Name()".
  Line& add(const char* name, const std::string& v) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += '=';
    out_ += v;
    return *this;
  }
  std::string out_;
  bool first_ = true;
};

// Each pair ends in ';', as in "a=1;b=2;". An empty list gives an empty text, which Line then
// leaves out.
std::string join(const TagValueList& list) {
  std::string s;
  for (const auto& tv : list) s += tv.tag + "=" + tv.value + ";";
  return s;
}

}  // namespace

std::string to_string(const TagValue& v) {
  return v.tag + "=" + v.value;
}

// The exemptCode default is -1, so -1 is left out while 0 is printed.
std::string to_string(const ComboLeg& v) {
  return Line("ComboLeg")("conId", v.conId)("ratio", v.ratio)("action", v.action)(
             "exchange", v.exchange)("openClose", v.openClose)("shortSaleSlot", v.shortSaleSlot)(
             "designatedLocation", v.designatedLocation)("exemptCode", v.exemptCode, -1)
      .done();
}

// A named Line, because the legs and the delta-neutral part are added conditionally after the
// chain.
std::string to_string(const Contract& v) {
  Line line("Contract");
  line("conId", v.conId)("symbol", v.symbol)("secType", v.secType)("lastTradeDateOrContractMonth",
                                                                   v.lastTradeDateOrContractMonth)(
      "lastTradeDate", v.lastTradeDate)("strike", v.strike)("right", v.right)(
      "multiplier", v.multiplier)("exchange", v.exchange)("primaryExchange", v.primaryExchange)(
      "currency", v.currency)("localSymbol", v.localSymbol)("tradingClass", v.tradingClass)
      .flag("includeExpired", v.includeExpired)("secIdType", v.secIdType)("secId", v.secId)(
          "description", v.description)("issuerId", v.issuerId)("comboLegsDescrip",
                                                                v.comboLegsDescrip);
  if (!v.comboLegs.empty()) {
    std::string legs;
    for (const auto& leg : v.comboLegs) {
      // Separates the legs without a trailing ';', unlike join().
      if (!legs.empty()) legs += ';';
      legs += to_string(leg);
    }
    line("comboLegs", legs);
  }
  if (v.deltaNeutralContract) {
    // Passed as text, so the zero filter for numbers does not apply and a conId of 0 still shows
    // that the part is present.
    line("deltaNeutralContract", std::to_string(v.deltaNeutralContract->conId));
  }
  return line.done();
}

// The contract is rendered in full inside this text, and appears as "Contract()" when it has
// nothing to show.
std::string to_string(const ContractDetails& v) {
  return Line("ContractDetails")
      .always("contract", to_string(v.contract))("marketName", v.marketName)("minTick", v.minTick)(
          "orderTypes", v.orderTypes)("validExchanges", v.validExchanges)(
          "priceMagnifier", v.priceMagnifier)("underConId", v.underConId)("longName", v.longName)(
          "contractMonth", v.contractMonth)("industry", v.industry)("category", v.category)(
          "subcategory", v.subcategory)("timeZoneId", v.timeZoneId)("tradingHours", v.tradingHours)(
          "liquidHours", v.liquidHours)("evRule", v.evRule)("evMultiplier", v.evMultiplier)(
          "secIdList", join(v.secIdList))("aggGroup", v.aggGroup)("underSymbol", v.underSymbol)(
          "underSecType", v.underSecType)("marketRuleIds", v.marketRuleIds)(
          "realExpirationDate", v.realExpirationDate)("lastTradeTime", v.lastTradeTime)(
          "stockType", v.stockType)("minSize", v.minSize)("sizeIncrement", v.sizeIncrement)(
          "suggestedSizeIncrement", v.suggestedSizeIncrement)("fundName", v.fundName)(
          "fundFamily", v.fundFamily)("cusip", v.cusip)("maturity", v.maturity)
      .done();
}

// Prices take UNSET_DOUBLE as their default, so a limit price of 0 is printed and only an unset
// one is left out. The transmit flag shows only when it is off.
std::string to_string(const Order& v) {
  return Line("Order")("orderId", v.orderId)("clientId", v.clientId)("permId", v.permId)(
             "action", v.action)("totalQuantity", v.totalQuantity)("orderType", v.orderType)(
             "lmtPrice", v.lmtPrice, UNSET_DOUBLE)("auxPrice", v.auxPrice, UNSET_DOUBLE)(
             "tif", v.tif)("account", v.account)("ocaGroup", v.ocaGroup)("orderRef", v.orderRef)
      .flag("transmit", v.transmit, true)("parentId", v.parentId)
      .flag("outsideRth", v.outsideRth)
      .flag("hidden", v.hidden)("goodAfterTime", v.goodAfterTime)("goodTillDate", v.goodTillDate)(
          "trailStopPrice", v.trailStopPrice, UNSET_DOUBLE)("trailingPercent", v.trailingPercent,
                                                            UNSET_DOUBLE)("openClose", v.openClose)(
          "origin", v.origin)("algoStrategy", v.algoStrategy)("algoParams", join(v.algoParams))(
          "cashQty", v.cashQty, UNSET_DOUBLE)("modelCode", v.modelCode)
      .flag("whatIf", v.whatIf)
      .flag("notHeld", v.notHeld)("filledQuantity", v.filledQuantity)(
          "usePriceMgmtAlgo", v.usePriceMgmtAlgo, UNSET_INTEGER)(
          "manualOrderIndicator", v.manualOrderIndicator, UNSET_INTEGER)
      .done();
}

std::string to_string(const OrderCancel& v) {
  return Line("OrderCancel")("manualOrderCancelTime", v.manualOrderCancelTime)(
             "extOperator", v.extOperator)("manualOrderIndicator", v.manualOrderIndicator,
                                           UNSET_INTEGER)
      .done();
}

// The status shows even when empty; the amounts vanish only when unset, so a margin of 0 stays
// visible.
std::string to_string(const OrderState& v) {
  return Line("OrderState")
      .always("status", v.status)("initMarginBefore", v.initMarginBefore, UNSET_DOUBLE)(
          "maintMarginBefore", v.maintMarginBefore, UNSET_DOUBLE)(
          "equityWithLoanBefore", v.equityWithLoanBefore, UNSET_DOUBLE)(
          "initMarginAfter", v.initMarginAfter, UNSET_DOUBLE)("maintMarginAfter",
                                                              v.maintMarginAfter, UNSET_DOUBLE)(
          "equityWithLoanAfter", v.equityWithLoanAfter, UNSET_DOUBLE)(
          "commissionAndFees", v.commissionAndFees, UNSET_DOUBLE)(
          "commissionAndFeesCurrency", v.commissionAndFeesCurrency)("warningText", v.warningText)(
          "completedTime", v.completedTime)("completedStatus", v.completedStatus)
      .done();
}

// Numbers here use the default of 0, so a zero price or orderId is left out.
std::string to_string(const Execution& v) {
  return Line("Execution")
      .always("execId", v.execId)("time", v.time)("acctNumber", v.acctNumber)(
          "exchange", v.exchange)("side", v.side)("shares", v.shares)("price", v.price)(
          "permId", v.permId)("clientId", v.clientId)("orderId", v.orderId)(
          "liquidation", v.liquidation)("cumQty", v.cumQty)("avgPrice", v.avgPrice)(
          "orderRef", v.orderRef)("evRule", v.evRule)("evMultiplier", v.evMultiplier)(
          "modelCode", v.modelCode)("lastLiquidity", v.lastLiquidity)
      .flag("pendingPriceRevision", v.pendingPriceRevision)
      .done();
}

// The fee is left out at 0 and prints "UNSET" for the marker, while realizedPNL and yield do the
// reverse: the marker is left out and 0 is printed.
std::string to_string(const CommissionAndFeesReport& v) {
  return Line("CommissionAndFeesReport")
      .always("execId", v.execId)("commissionAndFees", v.commissionAndFees)("currency", v.currency)(
          "realizedPNL", v.realizedPNL, UNSET_DOUBLE)("yield", v.yield, UNSET_DOUBLE)(
          "yieldRedemptionDate", v.yieldRedemptionDate)
      .done();
}

// Zeros and an empty date are printed too, so bars always line up field by field. The unset marker
// gets no special treatment here.
std::string to_string(const BarData& v) {
  auto num = [](double d) {
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, p);
  };
  std::string out = "BarData(date=";
  out += v.date;
  out += ", open=";
  out += num(v.open);
  out += ", high=";
  out += num(v.high);
  out += ", low=";
  out += num(v.low);
  out += ", close=";
  out += num(v.close);
  out += ", volume=";
  out += v.volume.to_string();
  out += ", wap=";
  out += v.wap.to_string();
  out += ", barCount=";
  out += std::to_string(v.barCount);
  out += ')';
  return out;
}

std::string to_string(const TickAttrib& v) {
  // Starting from a std::string makes each + a concatenation; two literals cannot be added.
  return std::string("TickAttrib(canAutoExecute=") + (v.canAutoExecute ? "1" : "0") +
         ", pastLimit=" + (v.pastLimit ? "1" : "0") + ", preOpen=" + (v.preOpen ? "1" : "0") + ")";
}

// Not among the records operator<< accepts, so streaming it takes an explicit to_string() call;
// the same holds for TickAttribBidAsk.
std::string to_string(const TickAttribLast& v) {
  return std::string("TickAttribLast(pastLimit=") + (v.pastLimit ? "1" : "0") +
         ", unreported=" + (v.unreported ? "1" : "0") + ")";
}

std::string to_string(const TickAttribBidAsk& v) {
  return std::string("TickAttribBidAsk(bidPastLow=") + (v.bidPastLow ? "1" : "0") +
         ", askPastHigh=" + (v.askPastHigh ? "1" : "0") + ")";
}

}  // namespace tws
