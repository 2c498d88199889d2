// Pieces that the place-order and open-order field lists share: combo legs in their long
// form, algo parameters, conditions and the peg-to-benchmark group.
#pragma once

#include <string_view>

#include "tws/fields/contract.h"
#include "tws/records/order.h"

namespace tws::fields {

inline bool is_peg_bench(std::string_view order_type) {
  return order_type == "PEG BENCH";
}
inline bool is_peg_best(std::string_view order_type) {
  return order_type == "PEG BEST";
}
inline bool is_peg_mid(std::string_view order_type) {
  return order_type == "PEG MID";
}

template <class F, class C>
void combo_legs_long_fields(F& f, C& c) {
  combo_legs_fields</*kLongForm=*/true>(f, c);
}

template <class F, class O>
void order_combo_legs_fields(F& f, O& o) {
  f.list(o.orderComboLegs, [&](auto& leg) { f.max(leg.price); });
}

template <class F, class L>
void tag_value_pairs(F& f, L& list) {
  f.list(list, [&](auto& tv) {
    f(tv.tag);
    f(tv.value);
  });
}

template <class F, class O>
void peg_bench_fields(F& f, O& o) {
  if (!is_peg_bench(o.orderType)) return;
  f(o.referenceContractId);
  f(o.isPeggedChangeAmountDecrease);
  f(o.peggedChangeAmount);
  f(o.referenceChangeAmount);
  f(o.referenceExchangeId);
}

template <class F, class O>
void conditions_fields(F& f, O& o) {
  f.list(o.conditions, [&](auto& c) {
    f(c.type);
    f(c.conjunctionConnection);
    switch (c.type) {
      case OrderCondition::Execution:
        f(c.secType);
        f(c.exchange);
        f(c.symbol);
        break;
      case OrderCondition::Margin:
      case OrderCondition::Time:
        f(c.isMore);
        f(c.value);
        break;
      case OrderCondition::PercentChange:
      case OrderCondition::Volume:
        f(c.isMore);
        f(c.value);
        f(c.conId);
        f(c.exchange);
        break;
      case OrderCondition::Price:
        f(c.isMore);
        f(c.value);
        f(c.conId);
        f(c.exchange);
        f(c.triggerMethod);
        break;
      default:
        f.fail("unknown order condition type");
    }
  });
  if (!o.conditions.empty()) {
    f(o.conditionsIgnoreRth);
    f(o.conditionsCancelOrder);
  }
}

// The delta-neutral leg of a volatility order, present only when it has an order type; the
// place-order message and the open-order report carry it whole.
template <class F, class O>
void delta_neutral_order_fields(F& f, O& o) {
  if (!o.deltaNeutralOrderType.empty()) {
    f(o.deltaNeutralConId);
    f(o.deltaNeutralSettlingFirm);
    f(o.deltaNeutralClearingAccount);
    f(o.deltaNeutralClearingIntent);
    f(o.deltaNeutralOpenClose);
    f(o.deltaNeutralShortSale);
    f(o.deltaNeutralShortSaleSlot);
    f(o.deltaNeutralDesignatedLocation);
  }
}

// The scale settings, as the place-order message and both order reports carry them; the
// rest of the group follows only for a positive price increment. Inlined so that each list
// still compiles to one straight run of fields (the order decodes are hot).
template <class F, class O>
[[gnu::always_inline]] inline void scale_fields(F& f, O& o) {
  f.max(o.scaleInitLevelSize);
  f.max(o.scaleSubsLevelSize);
  f.max(o.scalePriceIncrement);
  if (o.scalePriceIncrement > 0 && o.scalePriceIncrement != UNSET_DOUBLE) {
    f.max(o.scalePriceAdjustValue);
    f.max(o.scalePriceAdjustInterval);
    f.max(o.scaleProfitOffset);
    f(o.scaleAutoReset);
    f.max(o.scaleInitPosition);
    f.max(o.scaleInitFillQty);
    f(o.scaleRandomPercent);
  }
}

// Combo legs, smart-combo routing and scale settings as both the open-order and the
// completed-order reports carry them.
template <class F>
void combo_and_scale_report_fields(F& f, Contract& c, Order& o) {
  f(c.comboLegsDescrip);
  combo_legs_long_fields(f, c);
  order_combo_legs_fields(f, o);
  tag_value_pairs(f, o.smartComboRoutingParams);
  scale_fields(f, o);
}

}  // namespace tws::fields
