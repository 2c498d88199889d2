// Field lists of the contract as requests carry it, shared by every request that names
// a contract (market data, bars, contract details, orders). The record type is a parameter
// so that the client encodes the caller's const records in place.
#pragma once

#include "tws/fields/visitor.h"
#include "tws/protocol/server_versions.h"
#include "tws/records/contract.h"

namespace tws::fields {

// conId through tradingClass, as market-data, bar and order requests send them.
template <class F, class C>
void contract_request_fields(F& f, C& c) {
  f(c.conId);
  f(c.symbol);
  f(c.secType);
  f(c.lastTradeDateOrContractMonth);
  f(c.strike);
  f(c.right);
  f(c.multiplier);
  f(c.exchange);
  f(c.primaryExchange);
  f(c.currency);
  f(c.localSymbol);
  f(c.tradingClass);
}

// conId through tradingClass as open-order, completed-order and execution reports carry
// them: the same run as a request without primaryExchange.
template <class F, class C>
void contract_report_fields(F& f, C& c) {
  f(c.conId);
  f(c.symbol);
  f(c.secType);
  f(c.lastTradeDateOrContractMonth);
  f(c.strike);
  f(c.right);
  f(c.multiplier);
  f(c.exchange);
  f(c.currency);
  f(c.localSymbol);
  f(c.tradingClass);
}

// The short combo-leg form of data requests (BAG contracts only).
template <class F, class C>
void combo_legs_short_fields(F& f, C& c) {
  if (!is_bag(c.secType)) return;
  f.list(c.comboLegs, [&](auto& leg) {
    f(leg.conId);
    f(leg.ratio);
    f(leg.action);
    f(leg.exchange);
  });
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
