// The sample records tests, benchmarks and the fuzzers' seeds start from: an AAPL share
// routed through SMART and a day limit order to buy 100 of it.
#pragma once

#include "tws/records/records.h"

namespace tws::testing {

inline Contract aapl_stock() {
  Contract c;
  c.conId = 265598;
  c.symbol = "AAPL";
  c.secType = "STK";
  c.exchange = "SMART";
  c.primaryExchange = "NASDAQ";
  c.currency = "USD";
  c.localSymbol = "AAPL";
  c.tradingClass = "NMS";
  return c;
}

inline Order limit_buy() {
  Order o;
  o.action = "BUY";
  o.totalQuantity = Decimal::from_int(100);
  o.orderType = "LMT";
  o.lmtPrice = 187.25;
  o.tif = "DAY";
  return o;
}

}  // namespace tws::testing
