// Tick-by-tick messages: the request and its cancel, and the ticks TWS streams back, whose
// fields after the time depend on the kind (1 Last, 2 AllLast, 3 BidAsk, 4 MidPoint).
#pragma once

#include <string>

#include "tws/fields/contract.h"
#include "tws/protocol/server_versions.h"

namespace tws::fields {

struct ReqTickByTickData {
  TickerId reqId = 0;
  Contract contract;
  std::string tickType;  // "Last", "AllLast", "BidAsk" or "MidPoint"
  int numberOfTicks = 0;
  bool ignoreSize = false;
};
template <class F>
void req_tick_by_tick_data_fields(F& f, ReqTickByTickData& m, int server_version) {
  f(m.reqId);
  contract_request_fields(f, m.contract);
  f(m.tickType);
  if (server_version >= MIN_SERVER_VER_TICK_BY_TICK_IGNORE_SIZE) {
    f(m.numberOfTicks);
    f(m.ignoreSize);
  }
}

struct TickByTick {
  TickerId reqId = 0;
  int tickType = 0;
  long long time = 0;
  // Last and AllLast: price, size, attributes (bit 0 past limit, bit 1 unreported),
  // exchange and special conditions.
  double price = 0;
  Decimal size;
  int attrMask = 0;
  std::string exchange;
  std::string specialConditions;
  // BidAsk (attributes: bit 0 bid past low, bit 1 ask past high).
  double bidPrice = 0, askPrice = 0;
  Decimal bidSize, askSize;
  // MidPoint.
  double midPoint = 0;
};
template <class F>
void tick_by_tick_fields(F& f, TickByTick& m, int /*server_version*/) {
  f(m.reqId);
  f(m.tickType);
  f(m.time);
  if (m.tickType == 1 || m.tickType == 2) {
    f(m.price);
    f(m.size);
    f(m.attrMask);
    f(m.exchange);
    f(m.specialConditions);
  } else if (m.tickType == 3) {
    f(m.bidPrice);
    f(m.askPrice);
    f(m.bidSize);
    f(m.askSize);
    f(m.attrMask);
  } else if (m.tickType == 4) {
    f(m.midPoint);
  }
}

}  // namespace tws::fields
