/*
 * Turns a client message, given as its id and a field reader, into a Request holding both the
 * typed message and a JSON copy of its fields. decode_request looks the id up in one table whose
 * rows pair a name with an instance of decode_as; that instance reads the body, notes its id and
 * lets the matching record overload add the other fields. request_names is built from the same
 * table, so the names a rule may use and the messages that can be decoded stay in step. Rules are
 * compared with this JSON, so changing a key or a value's type here changes which rules match.
 */
#include "sim/requests.h"

#include <algorithm>
#include <climits>
#include <iterator>

namespace twssim {

namespace {

// An unset price is written as null instead of the sentinel number, so a rule can ask for an order
// without a limit price by matching lmtPrice with null.
nlohmann::json price(double v) {
  return v == tws::UNSET_DOUBLE ? nlohmann::json(nullptr) : nlohmann::json(v);
}

// Starting from an object makes an empty list come out as {} rather than null. A tag given twice
// keeps its last value, since the later assignment overwrites the earlier one.
nlohmann::json tag_values(const tws::TagValueList& list) {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& tv : list) j[tv.tag] = tv.value;
  return j;
}

}  // namespace

// includeExpired is not among these fields; the contract details overload of record adds it to its
// own copy.
nlohmann::json contract_json(const tws::Contract& c) {
  return {{"conId", c.conId},
          {"symbol", c.symbol},
          {"secType", c.secType},
          {"lastTradeDateOrContractMonth", c.lastTradeDateOrContractMonth},
          {"strike", c.strike},
          {"right", c.right},
          {"multiplier", c.multiplier},
          {"exchange", c.exchange},
          {"primaryExchange", c.primaryExchange},
          {"currency", c.currency},
          {"localSymbol", c.localSymbol},
          {"tradingClass", c.tradingClass}};
}

// totalQuantity is written as text, so a rule has to give it as a string as well: the comparison
// in scenario.cpp holds 100 and "100" to be different.
nlohmann::json order_json(const tws::Order& o) {
  return {{"action", o.action},
          {"totalQuantity", o.totalQuantity.to_string()},
          {"orderType", o.orderType},
          {"lmtPrice", price(o.lmtPrice)},
          {"auxPrice", price(o.auxPrice)},
          {"tif", o.tif},
          {"account", o.account},
          {"orderRef", o.orderRef},
          {"transmit", o.transmit},
          {"outsideRth", o.outsideRth},
          {"parentId", o.parentId}};
}

namespace {

// What each request records beside its name and its id, under the broker's field names.
void record(nlohmann::json&, const tf::VersionOnly&) {}
// Nothing is left to add for these: a reqId or orderId member is already written by decode_as
// before it calls record.
void record(nlohmann::json&, const tf::CancelById&) {}
void record(nlohmann::json&, const tf::CancelPnL&) {}
void record(nlohmann::json& j, const tf::StartApi& m) {
  j["clientId"] = m.clientId;
  j["optionalCapabilities"] = m.optionalCapabilities;
}
void record(nlohmann::json& j, const tf::ReqIds& m) {
  j["numIds"] = m.numIds;
}
void record(nlohmann::json& j, const tf::ReqAutoOpenOrders& m) {
  j["bAutoBind"] = m.bAutoBind;
}
void record(nlohmann::json& j, const tf::ReqCompletedOrders& m) {
  j["apiOnly"] = m.apiOnly;
}
// The fields are nested under "filter", so a rule has to nest them too, as in {"filter":
// {"symbol": "ES"}}.
void record(nlohmann::json& j, const tf::ReqExecutions& m) {
  j["filter"] = {{"clientId", m.filter.clientId}, {"acctCode", m.filter.acctCode},
                 {"time", m.filter.time},         {"symbol", m.filter.symbol},
                 {"secType", m.filter.secType},   {"exchange", m.filter.exchange},
                 {"side", m.filter.side}};
}
void record(nlohmann::json& j, const tf::ReqAccountSummary& m) {
  j["groupName"] = m.groupName;
  j["tags"] = m.tags;
}
void record(nlohmann::json& j, const tf::ReqAccountUpdatesMulti& m) {
  j["account"] = m.account;
  j["modelCode"] = m.modelCode;
  j["ledgerAndNLV"] = m.ledgerAndNLV;
}
void record(nlohmann::json& j, const tf::ReqPnL& m) {
  j["account"] = m.account;
  j["modelCode"] = m.modelCode;
}
void record(nlohmann::json& j, const tf::ReqPnLSingle& m) {
  j["account"] = m.account;
  j["modelCode"] = m.modelCode;
  j["conId"] = m.conId;
}
void record(nlohmann::json& j, const tf::ReqContractDetails& m) {
  j["contract"] = contract_json(m.contract);
  // Extends the object stored just above, so the flag sits inside "contract" beside the common
  // fields.
  j["contract"]["includeExpired"] = m.contract.includeExpired;
}
void record(nlohmann::json& j, const tf::ReqMktData& m) {
  j["contract"] = contract_json(m.contract);
  j["genericTickList"] = m.genericTickList;
  j["snapshot"] = m.snapshot;
  j["regulatorySnapshot"] = m.regulatorySnapshot;
  j["mktDataOptions"] = tag_values(m.mktDataOptions);
}
void record(nlohmann::json& j, const tf::ReqMarketDataType& m) {
  j["marketDataType"] = m.marketDataType;
}
void record(nlohmann::json& j, const tf::ReqRealTimeBars& m) {
  j["contract"] = contract_json(m.contract);
  j["barSize"] = m.barSize;
  j["whatToShow"] = m.whatToShow;
  j["useRTH"] = m.useRTH;
  j["realTimeBarsOptions"] = tag_values(m.realTimeBarsOptions);
}
void record(nlohmann::json& j, const tf::ReqHistoricalData& m) {
  j["contract"] = contract_json(m.contract);
  j["endDateTime"] = m.endDateTime;
  j["barSizeSetting"] = m.barSizeSetting;
  j["durationStr"] = m.durationStr;
  j["useRTH"] = m.useRTH;
  j["whatToShow"] = m.whatToShow;
  j["formatDate"] = m.formatDate;
  j["keepUpToDate"] = m.keepUpToDate;
  j["chartOptions"] = tag_values(m.chartOptions);
}
void record(nlohmann::json& j, const tf::PlaceOrder& m) {
  j["contract"] = contract_json(m.contract);
  j["order"] = order_json(m.order);
}
void record(nlohmann::json& j, const tf::CancelOrder& m) {
  j["manualOrderCancelTime"] = m.orderCancel.manualOrderCancelTime;
}
void record(nlohmann::json& j, const tf::ReqAccountUpdates& m) {
  j["subscribe"] = m.subscribe;
  j["acctCode"] = m.acctCode;
}

// Reads the body; its request or order id, where it has one, is the id the answer carries and
// is recorded under its own name.
template <class M>
void decode_as(Request& q, tws::wire::Reader& r, int v) {
  // The message is built inside the variant first and then filled through the reference, so
  // nothing is copied. If reading throws, the exception leaves decode_request and the half-filled
  // Request is dropped.
  M& m = q.body.emplace<M>();
  walk(r, m, v);
  // Chosen at compile time by which member the message type has. A type with neither leaves req_id
  // at -1 and puts no id in the JSON.
  if constexpr (requires { m.reqId; }) {
    q.req_id = m.reqId;
    q.json["reqId"] = m.reqId;
  } else if constexpr (requires { m.orderId; }) {
    q.req_id = m.orderId;
    q.json["orderId"] = m.orderId;
  }
  record(q.json, m);
}

// One row of the table below. The plain function pointer hides the message type, so instances of
// decode_as for different types fit in one array.
struct RequestKind {
  int msg_id;
  const char* name;
  void (*decode)(Request&, tws::wire::Reader&, int);
};

using tws::OUT;

// A new request needs a row here and a record overload for its type. Several rows share a type,
// CancelById for example, so the body alone does not tell which request came in; msg_id and name
// do.
constexpr RequestKind kRequestKinds[] = {
    // connection
    {OUT::START_API, "startApi", decode_as<tf::StartApi>},
    {OUT::REQ_IDS, "reqIds", decode_as<tf::ReqIds>},
    {OUT::REQ_CURRENT_TIME, "reqCurrentTime", decode_as<tf::VersionOnly>},
    // contracts
    {OUT::REQ_CONTRACT_DATA, "reqContractDetails", decode_as<tf::ReqContractDetails>},
    // market data
    {OUT::REQ_MKT_DATA, "reqMktData", decode_as<tf::ReqMktData>},
    {OUT::CANCEL_MKT_DATA, "cancelMktData", decode_as<tf::CancelById>},
    {OUT::REQ_MARKET_DATA_TYPE, "reqMarketDataType", decode_as<tf::ReqMarketDataType>},
    // realtime bars and history
    {OUT::REQ_REAL_TIME_BARS, "reqRealTimeBars", decode_as<tf::ReqRealTimeBars>},
    {OUT::CANCEL_REAL_TIME_BARS, "cancelRealTimeBars", decode_as<tf::CancelById>},
    {OUT::REQ_HISTORICAL_DATA, "reqHistoricalData", decode_as<tf::ReqHistoricalData>},
    {OUT::CANCEL_HISTORICAL_DATA, "cancelHistoricalData", decode_as<tf::CancelById>},
    // orders
    {OUT::PLACE_ORDER, "placeOrder", decode_as<tf::PlaceOrder>},
    {OUT::CANCEL_ORDER, "cancelOrder", decode_as<tf::CancelOrder>},
    {OUT::REQ_OPEN_ORDERS, "reqOpenOrders", decode_as<tf::VersionOnly>},
    {OUT::REQ_ALL_OPEN_ORDERS, "reqAllOpenOrders", decode_as<tf::VersionOnly>},
    {OUT::REQ_AUTO_OPEN_ORDERS, "reqAutoOpenOrders", decode_as<tf::ReqAutoOpenOrders>},
    {OUT::REQ_COMPLETED_ORDERS, "reqCompletedOrders", decode_as<tf::ReqCompletedOrders>},
    {OUT::REQ_EXECUTIONS, "reqExecutions", decode_as<tf::ReqExecutions>},
    // account
    {OUT::REQ_ACCT_DATA, "reqAccountUpdates", decode_as<tf::ReqAccountUpdates>},
    {OUT::REQ_POSITIONS, "reqPositions", decode_as<tf::VersionOnly>},
    {OUT::CANCEL_POSITIONS, "cancelPositions", decode_as<tf::VersionOnly>},
    {OUT::REQ_ACCOUNT_SUMMARY, "reqAccountSummary", decode_as<tf::ReqAccountSummary>},
    {OUT::CANCEL_ACCOUNT_SUMMARY, "cancelAccountSummary", decode_as<tf::CancelById>},
    {OUT::REQ_ACCOUNT_UPDATES_MULTI, "reqAccountUpdatesMulti",
     decode_as<tf::ReqAccountUpdatesMulti>},
    {OUT::CANCEL_ACCOUNT_UPDATES_MULTI, "cancelAccountUpdatesMulti", decode_as<tf::CancelById>},
    {OUT::REQ_PNL, "reqPnL", decode_as<tf::ReqPnL>},
    {OUT::CANCEL_PNL, "cancelPnL", decode_as<tf::CancelPnL>},
    {OUT::REQ_PNL_SINGLE, "reqPnLSingle", decode_as<tf::ReqPnLSingle>},
    {OUT::CANCEL_PNL_SINGLE, "cancelPnLSingle", decode_as<tf::CancelPnL>},
};

}  // namespace

Request decode_request(int msg_id, tws::wire::Reader& r, int v) {
  Request q;
  q.msg_id = msg_id;
  const auto kind = std::find_if(std::begin(kRequestKinds), std::end(kRequestKinds),
                                 [&](const RequestKind& k) { return k.msg_id == msg_id; });
  // An unknown id returns before the reader is touched: the name stays empty, the JSON null, the
  // body monostate and req_id -1.
  if (kind == std::end(kRequestKinds)) return q;
  kind->decode(q, r, v);
  // TWS reads request and order ids as int: a longer one is refused, never wrapped around
  // into the id of another request or order.
  if (q.req_id < INT_MIN || q.req_id > INT_MAX)
    throw tws::wire::DecodeError("id out of integer range: " + std::to_string(q.req_id));
  // The name is set only after the fields were read and the id passed its range check, so a
  // Request with a name is one that was fully decoded.
  q.name = kind->name;
  q.json["msg"] = q.name;
  return q;
}

const std::vector<std::string_view>& request_names() {
  // Built on the first call and kept for the life of the program. The views point at the string
  // literals in the table, so they stay valid as long.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> v;
    for (const auto& k : kRequestKinds) v.push_back(k.name);
    return v;
  }();
  return names;
}

}  // namespace twssim
