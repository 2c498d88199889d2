// Market-data messages: the request and cancel, the tick messages TWS streams back,
// and the market-data-type notices.
#pragma once

#include <string>

#include "tws/fields/contract.h"
#include "tws/fields/version_and_id.h"
#include "tws/records/bar_data.h"

namespace tws::fields {

// Passes market-data requests and the resulting ticks through a visitor f, field by field in wire
// order. A request goes out from the owning struct or from the by-reference one, using the same
// template. Tick messages carry the request's reqId, which is how a receiver matches them to the
// subscription, and a tickType that says what the number or text means. Most gating here is absent
// because these layouts ignore the server version; only the price tick varies, by its own version
// field.
struct ReqMktData {
  static constexpr int kVersion = 11;
  int version = kVersion;
  TickerId reqId = 0;
  Contract contract;
  std::string genericTickList;
  bool snapshot = false;
  bool regulatorySnapshot = false;
  TagValueList mktDataOptions;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqMktDataRef {
  int version;
  TickerId reqId;
  // The contract, tick list and options are references, so they must stay alive until encoding is
  // finished.
  const Contract& contract;
  const std::string& genericTickList;
  bool snapshot;
  bool regulatorySnapshot;
  const TagValueList& mktDataOptions;
};

// Accepts ReqMktData or ReqMktDataRef, whose member names must therefore stay identical.
template <class F, class M>
void req_mkt_data_fields(F& f, M& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  contract_request_fields(f, m.contract);
  // Combo legs and the delta-neutral part sit between the contract and the tick list, and both
  // helpers take what they need from the contract.
  combo_legs_short_fields(f, m.contract);
  delta_neutral_fields(f, m.contract);
  f(m.genericTickList);
  f(m.snapshot);
  f(m.regulatorySnapshot);
  f.tag_values(m.mktDataOptions);
}

// There is no reqId, so the setting is not tied to one subscription.
struct ReqMarketDataType {
  int version = 1;
  int marketDataType = 1;
};

template <class F>
void req_market_data_type_fields(F& f, ReqMarketDataType& m, int /*server_version*/) {
  f(m.version);
  f(m.marketDataType);
}

struct TickPrice {
  int version = 6;
  TickerId reqId = 0;
  int tickType = 0;
  double price = 0;
  Decimal size;
  int attrMask = 0;  // bit 0 canAutoExecute, bit 1 pastLimit, bit 2 preOpen
};

template <class F>
void tick_price_fields(F& f, TickPrice& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.tickType);
  f(m.price);
  // These checks use the version just visited on the first line, so it must come first. A version
  // 2 message has a size but no mask, leaving attrMask at 0; version 1 ends after the price.
  if (m.version >= 2) f(m.size);
  if (m.version >= 3) f(m.attrMask);
}

struct TickSize {
  int version = 6;
  TickerId reqId = 0;
  int tickType = 0;
  Decimal size;
};

template <class F>
void tick_size_fields(F& f, TickSize& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.tickType);
  f(m.size);
}

struct TickGeneric {
  int version = 6;
  TickerId reqId = 0;
  int tickType = 0;
  double value = 0;
};

template <class F>
void tick_generic_fields(F& f, TickGeneric& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.tickType);
  f(m.value);
}

struct TickString {
  int version = 6;
  TickerId reqId = 0;
  int tickType = 0;
  std::string value;
};

template <class F>
void tick_string_fields(F& f, TickString& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.tickType);
  f(m.value);
}

// Sent by TWS after each market-data request (no version field).
struct TickReqParams {
  TickerId reqId = 0;
  double minTick = 0;
  std::string bboExchange;
  int snapshotPermissions = 0;
};

template <class F>
void tick_req_params_fields(F& f, TickReqParams& m, int /*server_version*/) {
  f(m.reqId);
  f(m.minTick);
  f(m.bboExchange);
  f(m.snapshotPermissions);
}

// Unlike the request, this notice names the reqId it concerns.
struct MarketDataType {
  int version = 1;
  TickerId reqId = 0;
  int marketDataType = 0;
};

template <class F>
void market_data_type_fields(F& f, MarketDataType& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.marketDataType);
}

struct TickSnapshotEnd : VersionAndId {};

}  // namespace tws::fields
