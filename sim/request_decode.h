// How a request is read: its body through the shared field lists, its id, and the fields the
// recording and the rules see under the broker's names. A kind's row in the registry names
// decode_as<Body>, which records the body's id and contract where it has them; a body with
// other fields worth matching gets a record_fields overload here (one without, such as a
// cancel by id, records its name and id alone).
#pragma once

#include <climits>
#include <string>

#include "sim/requests.h"
#include "tws/protocol/server_versions.h"

namespace twssim {

// reqGlobalCancel: a version field, or from CME tagging on the operator and the manual
// indicator; none of it changes what is cancelled.
inline void decode_global_cancel(Request& q, tws::wire::Reader& r, int server_version) {
  if (server_version >= tws::MIN_SERVER_VER_CME_TAGGING_FIELDS) {
    q.json["extOperator"] = std::string(r.view());
    q.json["manualOrderIndicator"] = r.read_int();
  } else {
    r.read_int();
  }
}

inline void record_fields(nlohmann::json& j, const tf::StartApi& m) {
  j["clientId"] = m.clientId;
  j["optionalCapabilities"] = m.optionalCapabilities;
}
inline void record_fields(nlohmann::json& j, const tf::ReqIds& m) {
  j["numIds"] = m.numIds;
}
inline void record_fields(nlohmann::json& j, const tf::ReqAutoOpenOrders& m) {
  j["bAutoBind"] = m.bAutoBind;
}
inline void record_fields(nlohmann::json& j, const tf::ReqCompletedOrders& m) {
  j["apiOnly"] = m.apiOnly;
}
inline void record_fields(nlohmann::json& j, const tf::ReqExecutions& m) {
  j["filter"] = {{"clientId", m.filter.clientId}, {"acctCode", m.filter.acctCode},
                 {"time", m.filter.time},         {"symbol", m.filter.symbol},
                 {"secType", m.filter.secType},   {"exchange", m.filter.exchange},
                 {"side", m.filter.side}};
}
inline void record_fields(nlohmann::json& j, const tf::ReqAccountSummary& m) {
  j["groupName"] = m.groupName;
  j["tags"] = m.tags;
}
inline void record_fields(nlohmann::json& j, const tf::ReqAccountUpdatesMulti& m) {
  j["account"] = m.account;
  j["modelCode"] = m.modelCode;
  j["ledgerAndNLV"] = m.ledgerAndNLV;
}
inline void record_fields(nlohmann::json& j, const tf::ReqPnL& m) {
  j["account"] = m.account;
  j["modelCode"] = m.modelCode;
}
inline void record_fields(nlohmann::json& j, const tf::ReqPnLSingle& m) {
  j["account"] = m.account;
  j["modelCode"] = m.modelCode;
  j["conId"] = m.conId;
}
inline void record_fields(nlohmann::json& j, const tf::ReqContractDetails& m) {
  j["contract"]["includeExpired"] = m.contract.includeExpired;
}
inline void record_fields(nlohmann::json& j, const tf::ReqMktData& m) {
  j["genericTickList"] = m.genericTickList;
  j["snapshot"] = m.snapshot;
  j["regulatorySnapshot"] = m.regulatorySnapshot;
  j["mktDataOptions"] = tag_values_json(m.mktDataOptions);
}
inline void record_fields(nlohmann::json& j, const tf::ReqMktDepth& m) {
  j["numRows"] = m.numRows;
  j["isSmartDepth"] = m.isSmartDepth;
  j["mktDepthOptions"] = m.mktDepthOptions;
}
inline void record_fields(nlohmann::json& j, const tf::ReqScannerSubscription& m) {
  const auto& s = m.subscription;
  j["numberOfRows"] = s.numberOfRows;
  j["instrument"] = s.instrument;
  j["locationCode"] = s.locationCode;
  j["scanCode"] = s.scanCode;
  j["filterOptions"] = tag_values_json(m.filterOptions);
}
inline void record_fields(nlohmann::json& j, const tf::ReqTickByTickData& m) {
  j["tickType"] = m.tickType;
  j["numberOfTicks"] = m.numberOfTicks;
  j["ignoreSize"] = m.ignoreSize;
}
inline void record_fields(nlohmann::json& j, const tf::CancelMktDepth& m) {
  j["isSmartDepth"] = m.isSmartDepth;
}
inline void record_fields(nlohmann::json& j, const tf::ReqMarketDataType& m) {
  j["marketDataType"] = m.marketDataType;
}
inline void record_fields(nlohmann::json& j, const tf::ReqRealTimeBars& m) {
  j["barSize"] = m.barSize;
  j["whatToShow"] = m.whatToShow;
  j["useRTH"] = m.useRTH;
  j["realTimeBarsOptions"] = tag_values_json(m.realTimeBarsOptions);
}
inline void record_fields(nlohmann::json& j, const tf::ReqHistoricalData& m) {
  j["endDateTime"] = m.endDateTime;
  j["barSizeSetting"] = m.barSizeSetting;
  j["durationStr"] = m.durationStr;
  j["useRTH"] = m.useRTH;
  j["whatToShow"] = m.whatToShow;
  j["formatDate"] = m.formatDate;
  j["keepUpToDate"] = m.keepUpToDate;
  j["chartOptions"] = tag_values_json(m.chartOptions);
}
inline void record_fields(nlohmann::json& j, const tf::PlaceOrder& m) {
  j["order"] = order_json(m.order);
}
inline void record_fields(nlohmann::json& j, const tf::CancelOrder& m) {
  j["manualOrderCancelTime"] = m.orderCancel.manualOrderCancelTime;
}
inline void record_fields(nlohmann::json& j, const tf::ReqAccountUpdates& m) {
  j["subscribe"] = m.subscribe;
  j["acctCode"] = m.acctCode;
}

inline void record_fields(nlohmann::json& j, const tf::ReqHistoricalTicks& m) {
  j["startDateTime"] = m.startDateTime;
  j["endDateTime"] = m.endDateTime;
  j["numberOfTicks"] = m.numberOfTicks;
  j["whatToShow"] = m.whatToShow;
  j["useRth"] = m.useRth;
  j["ignoreSize"] = m.ignoreSize;
}
inline void record_fields(nlohmann::json& j, const tf::ReqHistogramData& m) {
  j["useRTH"] = m.useRTH;
  j["timePeriod"] = m.timePeriod;
}
inline void record_fields(nlohmann::json& j, const tf::ReqHeadTimestamp& m) {
  j["contract"]["includeExpired"] = m.contract.includeExpired;
  j["useRTH"] = m.useRTH;
  j["whatToShow"] = m.whatToShow;
  j["formatDate"] = m.formatDate;
}
inline void record_fields(nlohmann::json& j, const tf::ReqMarketRule& m) {
  j["marketRuleId"] = m.marketRuleId;
}
inline void record_fields(nlohmann::json& j, const tf::ReqMatchingSymbols& m) {
  j["pattern"] = m.pattern;
}
inline void record_fields(nlohmann::json& j, const tf::ReqSecDefOptParams& m) {
  j["underlyingSymbol"] = m.underlyingSymbol;
  j["futFopExchange"] = m.futFopExchange;
  j["underlyingSecType"] = m.underlyingSecType;
  j["underlyingConId"] = m.underlyingConId;
}
inline void record_fields(nlohmann::json& j, const tf::ReqSmartComponents& m) {
  j["bboExchange"] = m.bboExchange;
}

// Reads the body; its request or order id, where it has one, is the id the answer carries and
// is recorded under its own name; its contract is recorded as "contract". TWS reads those ids as
// int: a longer one is refused, never wrapped around into the id of another request or order.
template <class M>
void decode_as(Request& q, tws::wire::Reader& r, int server_version) {
  M& m = q.body.emplace<M>();
  walk(r, m, server_version);
  if constexpr (requires { m.reqId; }) {
    q.req_id = m.reqId;
    q.json["reqId"] = m.reqId;
  } else if constexpr (requires { m.orderId; }) {
    q.req_id = m.orderId;
    q.json["orderId"] = m.orderId;
  }
  if (q.req_id < INT_MIN || q.req_id > INT_MAX)
    throw tws::wire::DecodeError("id out of integer range: " + std::to_string(q.req_id));
  if constexpr (requires { m.contract; }) q.json["contract"] = contract_json(m.contract);
  if constexpr (requires { record_fields(q.json, m); }) record_fields(q.json, m);
}

// A kind the simulator does not serve is read only as far as its request id, the field at
// `id_at` (-1: it has none), so its refusal carries the id the client waits on.
template <int id_at>
void decode_id_only(Request& q, tws::wire::Reader& r, int /*server_version*/) {
  if constexpr (id_at >= 0) {
    for (int i = 0; i < id_at; ++i) r.skip();
    q.req_id = r.read_int();
    q.json["reqId"] = q.req_id;
  }
}

}  // namespace twssim
