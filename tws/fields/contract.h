// Field lists of the contract as requests carry it, shared by every request that names
// a contract (market data, bars, contract details, orders). The record type is a parameter
// so that the client encodes the caller's const records in place.
#pragma once

#include "tws/fields/visitor.h"
#include "tws/protocol/server_versions.h"
#include "tws/records/contract.h"

namespace tws::fields {

// conId through tradingClass: the run every message that names a contract carries, written
// once. Requests send both exchanges; a report leaves one out, and the depth request sends
// the primary exchange only to servers that read it. Inlined so that each list still
// compiles to its own straight run of fields.
template <class F, class C>
[[gnu::always_inline]] inline void contract_fields(F& f, C& c, bool exchange,
                                                   bool primary_exchange) {
  f(c.conId);
  f(c.symbol);
  f(c.secType);
  f(c.lastTradeDateOrContractMonth);
  f(c.strike);
  f(c.right);
  f(c.multiplier);
  if (exchange) f(c.exchange);
  if (primary_exchange) f(c.primaryExchange);
  f(c.currency);
  f(c.localSymbol);
  f(c.tradingClass);
}

// As market-data, bar and order requests send it.
template <class F, class C>
void contract_request_fields(F& f, C& c) {
  contract_fields(f, c, /*exchange=*/true, /*primary_exchange=*/true);
}

// As open-order, completed-order, execution and position reports carry it: without the
// primary exchange.
template <class F, class C>
void contract_report_fields(F& f, C& c) {
  contract_fields(f, c, /*exchange=*/true, /*primary_exchange=*/false);
}

// The combo legs: each leg's conId, ratio, action and exchange, and in the long form of
// orders its open/close and short-sale settings too.
template <bool kLongForm, class F, class C>
void combo_legs_fields(F& f, C& c) {
  f.list(c.comboLegs, [&](auto& leg) {
    f(leg.conId);
    f(leg.ratio);
    f(leg.action);
    f(leg.exchange);
    if constexpr (kLongForm) {
      f(leg.openClose);
      f(leg.shortSaleSlot);
      f(leg.designatedLocation);
      f(leg.exemptCode);
    }
  });
}

// The short combo-leg form of data requests (BAG contracts only).
template <class F, class C>
void combo_legs_short_fields(F& f, C& c) {
  if (is_bag(c.secType)) combo_legs_fields</*kLongForm=*/false>(f, c);
}

template <class F, class C>
void delta_neutral_fields(F& f, C& c) {
  if (f.present(c.deltaNeutralContract)) {
    f(c.deltaNeutralContract->conId);
    f(c.deltaNeutralContract->delta);
    f(c.deltaNeutralContract->price);
  }
}

}  // namespace tws::fields
