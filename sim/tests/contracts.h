// The contracts the simulator's tests and benches ask for, built one way: a symbol on an
// exchange in a currency, as a client names it (no conId), so the simulator resolves it.
#pragma once

#include "tws/records/contract.h"

namespace twssim::testing {

inline tws::Contract contract(const char* symbol, const char* sec_type, const char* exchange,
                              const char* currency, const char* expiry = "") {
  tws::Contract c;
  c.symbol = symbol;
  c.secType = sec_type;
  c.exchange = exchange;
  c.currency = currency;
  c.lastTradeDateOrContractMonth = expiry;
  return c;
}

inline tws::Contract aapl(const char* exchange = "SMART") {
  return contract("AAPL", "STK", exchange, "USD");
}

}  // namespace twssim::testing
