// Order messages: place, cancel, the open-order and order-status reports, and the
// open/completed-order requests.
#pragma once

#include <limits>
#include <string>

#include "tws/fields/order_parts.h"
#include "tws/records/order.h"

namespace tws::fields {

// Lays out the order messages as straight sequences of visitor calls, where position alone
// identifies a field. Placing an order, the open-order report and the completed-order report share
// helpers for combo legs, scale settings, conditions and pegging, but each has its own order and
// its own gaps, so a change to one list does not carry over to the others. Optional groups depend
// on values visited earlier in the same message, such as the order type or the algo strategy,
// which is why those must come first. Server-version checks add or remove fields for older and
// newer peers.
struct PlaceOrder {
  OrderId orderId = 0;
  Contract contract;
  Order order;
};

// The same request over the caller's records, which the client encodes without copying.
struct PlaceOrderRef {
  OrderId orderId;
  // Both references must outlive this struct; nothing is copied into it.
  const Contract& contract;
  const Order& order;
};

// No version field from the order-container version on (below every version we speak).
template <class F, class M>
void place_order_fields(F& f, M& m, int server_version) {
  // With auto the references become const for PlaceOrderRef and stay mutable for PlaceOrder, so
  // one body serves both.
  auto& c = m.contract;
  auto& o = m.order;
  f(m.orderId);
  contract_request_fields(f, c);
  f(c.secIdType);
  f(c.secId);

  f(o.action);
  f(o.totalQuantity);
  f(o.orderType);
  // Fields that may be unset go through f.max, which keeps "not given" distinct from a real 0.
  // Switching such a field to plain f changes what the other side sees.
  f.max(o.lmtPrice);
  f.max(o.auxPrice);

  f(o.tif);
  f(o.ocaGroup);
  f(o.account);
  f(o.openClose);
  f(o.origin);
  f(o.orderRef);
  f(o.transmit);
  f(o.parentId);
  f(o.blockOrder);
  f(o.sweepToFill);
  f(o.displaySize);
  f(o.triggerMethod);
  f(o.outsideRth);
  f(o.hidden);

  // The leg group has no placeholder: for other security types nothing at all is sent, and the
  // next field follows directly.
  if (is_bag(c.secType)) {
    combo_legs_long_fields(f, c);
    order_combo_legs_fields(f, o);
    tag_value_pairs(f, o.smartComboRoutingParams);
  }

  // The slot still has to be filled, or every later field would move up by one.
  f.skip();  // shares allocation, no longer used
  f(o.discretionaryAmt);
  f(o.goodAfterTime);
  f(o.goodTillDate);
  f(o.faGroup);
  f(o.faMethod);
  f(o.faPercentage);
  // Newer servers no longer expect this field, so it must be left out entirely and not sent empty.
  if (server_version < MIN_SERVER_VER_FA_PROFILE_DESUPPORT) f(o.faProfile);
  f(o.modelCode);
  f(o.shortSaleSlot);
  f(o.designatedLocation);
  f(o.exemptCode);
  f(o.ocaType);
  f(o.rule80A);
  f(o.settlingFirm);
  f(o.allOrNone);
  f.max(o.minQty);
  f.max(o.percentOffset);
  f(o.eTradeOnly);
  f(o.firmQuoteOnly);
  f.max(o.nbboPriceCap);
  f.max(o.auctionStrategy);
  f.max(o.startingPrice);
  f.max(o.stockRefPrice);
  f.max(o.delta);
  f.max(o.stockRangeLower);
  f.max(o.stockRangeUpper);
  f(o.overridePercentageConstraints);

  f.max(o.volatility);
  f.max(o.volatilityType);
  f(o.deltaNeutralOrderType);
  f.max(o.deltaNeutralAuxPrice);
  // Adds eight fields only when deltaNeutralOrderType, visited two calls above, is not empty. The
  // auxiliary price before it is sent either way.
  delta_neutral_order_fields(f, o);
  f(o.continuousUpdate);
  f.max(o.referencePriceType);

  f.max(o.trailStopPrice);
  f.max(o.trailingPercent);

  // Sends three fields, then seven more if the price increment is set and positive. An increment
  // of 0.05 gives ten fields; 0 or unset gives three.
  scale_fields(f, o);
  // The table and the two active times belong to this message only; neither order report has them
  // after its scale group.
  f(o.scaleTable);
  f(o.activeStartTime);
  f(o.activeStopTime);

  f(o.hedgeType);
  // The parameter is present only with a hedge type, so without one the next field is
  // optOutSmartRouting.
  if (!o.hedgeType.empty()) f(o.hedgeParam);
  f(o.optOutSmartRouting);
  f(o.clearingAccount);
  f(o.clearingIntent);
  f(o.notHeld);
  delta_neutral_fields(f, c);

  f(o.algoStrategy);
  // With no strategy, not even an empty parameter list is sent.
  if (!o.algoStrategy.empty()) tag_value_pairs(f, o.algoParams);
  f(o.algoId);
  f(o.whatIf);
  f.tag_values(o.orderMiscOptions);
  f(o.solicited);
  f(o.randomizeSize);
  f(o.randomizePrice);

  // Adds five fields when the order type is exactly "PEG BENCH", otherwise none.
  peg_bench_fields(f, o);
  // The two flags that apply to the conditions as a whole follow the list only when it is not
  // empty. A condition of unknown type makes the visitor fail, since its field layout cannot be
  // known.
  conditions_fields(f, o);
  f(o.adjustedOrderType);
  // The adjusted-order prices go out as the unset number, as the broker's own clients write
  // them: TWS may read an empty field here as a price of 0.
  f.max_text(o.triggerPrice);
  f.max_text(o.lmtPriceOffset);
  f.max_text(o.adjustedStopPrice);
  f.max_text(o.adjustedStopLimitPrice);
  f.max_text(o.adjustedTrailingAmount);
  f(o.adjustableTrailingUnit);

  f(o.extOperator);
  f(o.softDollarTier.name);
  f(o.softDollarTier.value);
  f.max(o.cashQty);
  f(o.mifid2DecisionMaker);
  f(o.mifid2DecisionAlgo);
  f(o.mifid2ExecutionTrader);
  f(o.mifid2ExecutionAlgo);
  f(o.dontUseAutoPriceForHedge);
  f(o.isOmsContainer);
  f(o.discretionaryUpToLimitPrice);
  f.max(o.usePriceMgmtAlgo);
  f.max(o.duration);
  f.max(o.postToAts);
  f(o.autoCancelParent);
  f(o.advancedErrorOverride);
  f(o.manualOrderTime);

  // Depends on the exchange in the contract, not on the order type.
  if (c.exchange == "IBKRATS") f.max(o.minTradeQty);
  // Decides whether the two mid offsets follow. A "PEG BEST" order with an offset of 0.02 sends
  // two fields, one with an infinite offset sends four, a "PEG MID" order sends just the mid
  // offsets, and any other type sends none.
  bool send_mid_offsets = false;
  if (is_peg_best(o.orderType)) {
    f.max(o.minCompeteSize);
    f.max(o.competeAgainstBestOffset);
    // "Up to mid" travels as an infinite offset and brings the mid offsets along.
    send_mid_offsets = o.competeAgainstBestOffset == std::numeric_limits<double>::infinity();
  } else if (is_peg_mid(o.orderType)) {
    send_mid_offsets = true;
  }
  if (send_mid_offsets) {
    f.max(o.midOffsetAtWhole);
    f.max(o.midOffsetAtHalf);
  }
  if (server_version >= MIN_SERVER_VER_CUSTOMER_ACCOUNT) f(o.customerAccount);
  if (server_version >= MIN_SERVER_VER_PROFESSIONAL_CUSTOMER) f(o.professionalCustomer);
  // Only servers in this half-open range of versions expect the two extra slots, and they get
  // placeholders. The upper bound is excluded: from that version on the slots are gone.
  if (server_version >= MIN_SERVER_VER_RFQ_FIELDS &&
      server_version < MIN_SERVER_VER_UNDO_RFQ_FIELDS) {
    f.skip();  // external user id
    // A named variable is needed because the value is passed as a lvalue; the unset number marks
    // that no id is given.
    int no_user_id = UNSET_INTEGER;
    f.max(no_user_id);
  }
  if (server_version >= MIN_SERVER_VER_INCLUDE_OVERNIGHT) f(o.includeOvernight);
  if (server_version >= MIN_SERVER_VER_CME_TAGGING_FIELDS) f.max(o.manualOrderIndicator);
}

struct CancelOrder {
  OrderId orderId = 0;
  OrderCancel orderCancel;
};

// The same request over the caller's records, which the client encodes without copying.
struct CancelOrderRef {
  OrderId orderId;
  const OrderCancel& orderCancel;
};

// M is CancelOrder or CancelOrderRef. The version is a local and not a member, because it is only
// a leading constant for older servers and is dropped from the CME-tagging version on.
template <class F, class M>
void cancel_order_fields(F& f, M& m, int server_version) {
  int version = 1;
  if (server_version < MIN_SERVER_VER_CME_TAGGING_FIELDS) f(version);
  f(m.orderId);
  f(m.orderCancel.manualOrderCancelTime);
  // The same version range as in place_order_fields, but here three placeholders are needed: two
  // skipped fields and an unset number.
  if (server_version >= MIN_SERVER_VER_RFQ_FIELDS &&
      server_version < MIN_SERVER_VER_UNDO_RFQ_FIELDS) {
    f.skip();
    f.skip();
    int no_user_id = UNSET_INTEGER;
    f.max(no_user_id);
  }
  if (server_version >= MIN_SERVER_VER_CME_TAGGING_FIELDS) {
    f(m.orderCancel.extOperator);
    f.max(m.orderCancel.manualOrderIndicator);
  }
}

// Holds the contract, the order and its state together because the report interleaves them: state
// fields sit in the middle of the order's own.
struct OpenOrder {
  Contract contract;
  Order order;
  OrderState orderState;
};

// The open-order report (no version field at the versions we speak; the order id is the
// first field and lands in order.orderId).
template <class F>
void open_order_fields(F& f, OpenOrder& m, int server_version) {
  Contract& c = m.contract;
  Order& o = m.order;
  OrderState& s = m.orderState;
  f(o.orderId);
  contract_report_fields(f, c);

  f(o.action);
  f(o.totalQuantity);
  f(o.orderType);
  f.max(o.lmtPrice);
  f.max(o.auxPrice);
  f(o.tif);
  f(o.ocaGroup);
  f(o.account);
  f(o.openClose);
  f(o.origin);
  f(o.orderRef);
  f(o.clientId);
  f(o.permId);
  f(o.outsideRth);
  f(o.hidden);
  f(o.discretionaryAmt);
  f(o.goodAfterTime);
  // This unused slot comes after goodAfterTime here, not before discretionaryAmt as in the
  // place-order message.
  f.skip();  // shares allocation, no longer used
  f(o.faGroup);
  f(o.faMethod);
  f(o.faPercentage);
  if (server_version < MIN_SERVER_VER_FA_PROFILE_DESUPPORT) f(o.faProfile);
  f(o.modelCode);
  f(o.goodTillDate);
  f(o.rule80A);
  f.max(o.percentOffset);
  f(o.settlingFirm);
  f(o.shortSaleSlot);
  f(o.designatedLocation);
  f(o.exemptCode);
  // A plain field here, though the place-order message passes it through f.max. The two lists
  // differ in such details, so neither can be copied from the other.
  f(o.auctionStrategy);
  f.max(o.startingPrice);
  f.max(o.stockRefPrice);
  f.max(o.delta);
  f.max(o.stockRangeLower);
  f.max(o.stockRangeUpper);
  f.max(o.displaySize);
  f(o.blockOrder);
  f(o.sweepToFill);
  f(o.allOrNone);
  f.max(o.minQty);
  f(o.ocaType);
  f(o.eTradeOnly);
  f(o.firmQuoteOnly);
  f.max(o.nbboPriceCap);
  f(o.parentId);
  f(o.triggerMethod);

  f.max(o.volatility);
  f(o.volatilityType);
  f(o.deltaNeutralOrderType);
  f.max(o.deltaNeutralAuxPrice);
  // The same eight-field group as when placing, again controlled by the order type two calls
  // earlier.
  delta_neutral_order_fields(f, o);
  f(o.continuousUpdate);
  f(o.referencePriceType);

  f.max(o.trailStopPrice);
  f.max(o.trailingPercent);
  f.max(o.basisPoints);
  f.max(o.basisPointsType);

  // Not limited to combo orders as in the place-order message: the leg description, lists and
  // scale settings are visited for every security type.
  combo_and_scale_report_fields(f, c, o);

  f(o.hedgeType);
  if (!o.hedgeType.empty()) f(o.hedgeParam);
  f(o.optOutSmartRouting);
  f(o.clearingAccount);
  f(o.clearingIntent);
  f(o.notHeld);
  delta_neutral_fields(f, c);
  f(o.algoStrategy);
  if (!o.algoStrategy.empty()) tag_value_pairs(f, o.algoParams);
  f(o.solicited);

  f(o.whatIf);
  // The margin and commission block belongs to OrderState, and the order's fields resume after
  // warningText.
  f(s.status);
  f.max(s.initMarginBefore);
  f.max(s.maintMarginBefore);
  f.max(s.equityWithLoanBefore);
  f.max(s.initMarginChange);
  f.max(s.maintMarginChange);
  f.max(s.equityWithLoanChange);
  f.max(s.initMarginAfter);
  f.max(s.maintMarginAfter);
  f.max(s.equityWithLoanAfter);
  f.max(s.commissionAndFees);
  f.max(s.minCommissionAndFees);
  f.max(s.maxCommissionAndFees);
  f(s.commissionAndFeesCurrency);
  f(s.warningText);

  f(o.randomizeSize);
  f(o.randomizePrice);
  peg_bench_fields(f, o);
  conditions_fields(f, o);
  f(o.adjustedOrderType);
  f.max(o.triggerPrice);
  // Both occurrences land in the same member, so a decoder ends up with what this second one
  // delivers.
  f.max(o.trailStopPrice);  // sent a second time here
  f.max(o.lmtPriceOffset);
  f.max(o.adjustedStopPrice);
  f.max(o.adjustedStopLimitPrice);
  f.max(o.adjustedTrailingAmount);
  f(o.adjustableTrailingUnit);
  f(o.softDollarTier.name);
  f(o.softDollarTier.value);
  f(o.softDollarTier.displayName);
  f.max(o.cashQty);
  f(o.dontUseAutoPriceForHedge);
  f(o.isOmsContainer);
  f(o.discretionaryUpToLimitPrice);
  f.max(o.usePriceMgmtAlgo);
  f.max(o.duration);
  f.max(o.postToAts);
  f(o.autoCancelParent);
  // These five are unconditional in the report, while the place-order message sends them only for
  // certain exchanges and order types.
  f.max(o.minTradeQty);
  f.max(o.minCompeteSize);
  f.max(o.competeAgainstBestOffset);
  f.max(o.midOffsetAtWhole);
  f.max(o.midOffsetAtHalf);
  if (server_version >= MIN_SERVER_VER_CUSTOMER_ACCOUNT) f(o.customerAccount);
  if (server_version >= MIN_SERVER_VER_PROFESSIONAL_CUSTOMER) f(o.professionalCustomer);
  if (server_version >= MIN_SERVER_VER_BOND_ACCRUED_INTEREST) f(o.bondAccruedInterest);
  if (server_version >= MIN_SERVER_VER_INCLUDE_OVERNIGHT) f(o.includeOvernight);
  // This has its own version threshold, separate from the one that adds the manual order indicator
  // to the place-order message.
  if (server_version >= MIN_SERVER_VER_CME_TAGGING_FIELDS_IN_OPEN_ORDER) {
    f(o.extOperator);
    f.max(o.manualOrderIndicator);
  }
}

// Has the same three parts as OpenOrder, but order.orderId is not filled from this message; permId
// is the identifier it carries.
struct CompletedOrder {
  Contract contract;
  Order order;
  OrderState orderState;
};

// A completed (filled or cancelled) order as reqCompletedOrders reports it: a shorter
// sequence than the open-order report, without the order id.
template <class F>
void completed_order_fields(F& f, CompletedOrder& m, int server_version) {
  Contract& c = m.contract;
  Order& o = m.order;
  OrderState& s = m.orderState;
  contract_report_fields(f, c);

  f(o.action);
  f(o.totalQuantity);
  f(o.orderType);
  f.max(o.lmtPrice);
  f.max(o.auxPrice);
  f(o.tif);
  f(o.ocaGroup);
  f(o.account);
  f(o.openClose);
  f(o.origin);
  f(o.orderRef);
  f(o.permId);
  f(o.outsideRth);
  f(o.hidden);
  f(o.discretionaryAmt);
  f(o.goodAfterTime);
  f(o.faGroup);
  f(o.faMethod);
  f(o.faPercentage);
  if (server_version < MIN_SERVER_VER_FA_PROFILE_DESUPPORT) f(o.faProfile);
  f(o.modelCode);
  f(o.goodTillDate);
  f(o.rule80A);
  f.max(o.percentOffset);
  f(o.settlingFirm);
  f(o.shortSaleSlot);
  f(o.designatedLocation);
  f(o.exemptCode);
  f.max(o.startingPrice);
  f.max(o.stockRefPrice);
  f.max(o.delta);
  f.max(o.stockRangeLower);
  f.max(o.stockRangeUpper);
  f.max(o.displaySize);
  f(o.sweepToFill);
  f(o.allOrNone);
  f.max(o.minQty);
  f(o.ocaType);
  f(o.triggerMethod);

  f.max(o.volatility);
  f(o.volatilityType);
  f(o.deltaNeutralOrderType);
  f.max(o.deltaNeutralAuxPrice);
  // A shorter group than delta_neutral_order_fields visits: four fields, not eight, without the
  // settling, clearing and open/close ones. Calling the shared helper here would take four fields
  // too many.
  if (!o.deltaNeutralOrderType.empty()) {
    f(o.deltaNeutralConId);
    f(o.deltaNeutralShortSale);
    f(o.deltaNeutralShortSaleSlot);
    f(o.deltaNeutralDesignatedLocation);
  }
  f(o.continuousUpdate);
  f(o.referencePriceType);

  f.max(o.trailStopPrice);
  f.max(o.trailingPercent);

  combo_and_scale_report_fields(f, c, o);
  f(o.hedgeType);
  if (!o.hedgeType.empty()) f(o.hedgeParam);
  f(o.clearingAccount);
  f(o.clearingIntent);
  f(o.notHeld);
  delta_neutral_fields(f, c);
  f(o.algoStrategy);
  if (!o.algoStrategy.empty()) tag_value_pairs(f, o.algoParams);
  f(o.solicited);
  // Only the status comes here; the completion time and completion text follow much later, and the
  // margin block is absent.
  f(s.status);
  f(o.randomizeSize);
  f(o.randomizePrice);
  peg_bench_fields(f, o);
  conditions_fields(f, o);
  // The second occurrence of this price, as in the open-order report, but without triggerPrice
  // ahead of it. It must be visited to keep lmtPriceOffset in place.
  f.max(o.trailStopPrice);
  f.max(o.lmtPriceOffset);
  f.max(o.cashQty);
  f(o.dontUseAutoPriceForHedge);
  f(o.isOmsContainer);
  f(o.autoCancelDate);
  f(o.filledQuantity);
  f(o.refFuturesConId);
  f(o.autoCancelParent);
  f(o.shareholder);
  f(o.imbalanceOnly);
  f(o.routeMarketableToBbo);
  f(o.parentPermId);
  f(s.completedTime);
  f(s.completedStatus);
  f.max(o.minTradeQty);
  f.max(o.minCompeteSize);
  f.max(o.competeAgainstBestOffset);
  f.max(o.midOffsetAtWhole);
  f.max(o.midOffsetAtHalf);
  if (server_version >= MIN_SERVER_VER_CUSTOMER_ACCOUNT) f(o.customerAccount);
  if (server_version >= MIN_SERVER_VER_PROFESSIONAL_CUSTOMER) f(o.professionalCustomer);
}

// The end of the completed-order list: the message id alone.
struct CompletedOrdersEnd {};

// Visits nothing, but keeps the same parameters as the other field functions so it can be called
// in the same way.
template <class F>
void completed_orders_end_fields(F& /*f*/, CompletedOrdersEnd& /*m*/, int /*server_version*/) {}

// Reports progress for one order: filled and remaining are Decimal quantities, while the prices
// are doubles that start at 0.
struct OrderStatus {
  OrderId orderId = 0;
  std::string status;
  Decimal filled;
  Decimal remaining;
  double avgFillPrice = 0;
  long long permId = 0;
  int parentId = 0;
  double lastFillPrice = 0;
  int clientId = 0;
  std::string whyHeld;
  double mktCapPrice = 0;
};

// No version field from the market-cap-price version on.
template <class F>
void order_status_fields(F& f, OrderStatus& m, int /*server_version*/) {
  f(m.orderId);
  f(m.status);
  f(m.filled);
  f(m.remaining);
  f(m.avgFillPrice);
  f(m.permId);
  f(m.parentId);
  f(m.lastFillPrice);
  f(m.clientId);
  f(m.whyHeld);
  f(m.mktCapPrice);
}

// Requests that carry only a version (open orders, all open orders, current time,
// open-order end).
struct VersionOnly {
  // The only content of these messages, so what is being asked for must come from the message id.
  int version = 1;
};

template <class F>
void version_only_fields(F& f, VersionOnly& m, int /*server_version*/) {
  f(m.version);
}

struct ReqAutoOpenOrders {
  int version = 1;
  bool bAutoBind = false;
};

template <class F>
void req_auto_open_orders_fields(F& f, ReqAutoOpenOrders& m, int /*server_version*/) {
  f(m.version);
  f(m.bAutoBind);
}

// Has no version field, unlike the other open-order requests here, so apiOnly is the first and
// only field.
struct ReqCompletedOrders {
  bool apiOnly = false;
};

template <class F>
void req_completed_orders_fields(F& f, ReqCompletedOrders& m, int /*server_version*/) {
  f(m.apiOnly);
}

}  // namespace tws::fields
