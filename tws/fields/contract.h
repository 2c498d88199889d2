// Field lists of the contract as requests carry it, shared by every request that names
// a contract (market data, bars, contract details, orders).
#pragma once

#include "tws/fields/visitor.h"
#include "tws/protocol/server_versions.h"
#include "tws/records/contract.h"

namespace tws::fields {

// conId through tradingClass, as market-data, bar and order requests send them.
template <class F>
void contract_request_fields(F& f, Contract& c) {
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
template <class F>
void contract_report_fields(F& f, Contract& c) {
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
template <class F>
void combo_legs_short_fields(F& f, Contract& c) {
  if (!is_bag(c.secType)) return;
  f.list(c.comboLegs, [&](ComboLeg& leg) {
    f(leg.conId);
    f(leg.ratio);
    f(leg.action);
    f(leg.exchange);
  });
}

template <class F>
void delta_neutral_fields(F& f, Contract& c) {
  if (f.present(c.deltaNeutralContract)) {
    f(c.deltaNeutralContract->conId);
    f(c.deltaNeutralContract->delta);
    f(c.deltaNeutralContract->price);
  }
}

}  // namespace tws::fields
