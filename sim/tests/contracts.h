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

// The built-in stocks, forex pair and coin, as the calendar and data-rule tests name them.
inline const tws::Contract kHk = contract("1157", "STK", "SEHK", "HKD");
inline const tws::Contract kAapl = aapl();
inline const tws::Contract kEur = contract("EUR", "CASH", "IDEALPRO", "USD");
inline const tws::Contract kBtc = contract("BTC", "CRYPTO", "PAXOS", "USD");

}  // namespace twssim::testing
