// The recording's form of every request kind: the names and values scenario rules match and
// the tests read back. Each request is written by the shared field lists, as a client sends
// it, and decoded by the simulator; the JSON must come out key for key and type for type.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/contract_details.h"
#include "sim/outgoing.h"
#include "sim/request_registry.h"
#include "sim/scenario.h"
#include "tws/protocol/message_ids.h"
#include "tws/wire/writer.h"

namespace twssim {
namespace {

using tws::OUT;

// Builds the wire payload of a request, decodes it with decode_request() and compares the recorded
// JSON, request id and name with a table. The payloads come from encode(), from global_cancel()
// and from a loop that writes only an id and filler around it; they are collected in one list of
// cases, and a single loop decodes them all. That loop also gathers the decoded names, which are
// finally held against request_names(), so a listed kind without a case fails the test.
struct Encoded {
  int msg_id;
  std::string payload;  // after the message id
};

// Writes a message's fields with walk() and keeps the message id beside the payload, because
// decode_request() takes it as a separate argument. The version given here has to be the one given
// to the decoder: both sides must agree on which fields are present.
template <class M>
Encoded encode(int msg_id, M m) {
  tws::wire::Writer w;
  w.begin();
  walk(w, m, kServerVersion);
  // Copied into a string because the writer that holds the payload ends with this function.
  return {msg_id, std::string(w.payload())};
}

// reqGlobalCancel at our server version: the operator and the manual order indicator.
Encoded global_cancel() {
  tws::wire::Writer w;
  w.begin();
  // Written by hand, so the order matters: the text comes back as extOperator and the number as
  // manualOrderIndicator.
  w(std::string("desk"));
  w(1);
  return {OUT::REQ_GLOBAL_CANCEL, std::string(w.payload())};
}

// The built-in March ES future as its contract details name it.
tws::Contract es() {
  // Kept in a local so that begin() and end() belong to one container and the iterator stays valid
  // until the contract is built. The lookup relies on the built-in list holding ESH7, as its
  // result is dereferenced directly.
  const auto universe = builtin_universe();
  return contract_of(*std::find_if(universe.begin(), universe.end(),
                                   [](const Instrument& i) { return i.local_symbol == "ESH7"; }));
}

// The contract as every request that carries one records it.
constexpr const char* kEsJson =
    R"({"conId":637533641,"currency":"USD","exchange":"CME",)"
    R"("lastTradeDateOrContractMonth":"20270319","localSymbol":"ESH7","multiplier":"50",)"
    R"("primaryExchange":"","right":"","secType":"FUT","strike":0.0,"symbol":"ES",)"
    R"("tradingClass":"ES"})";

// Puts the contract between the two halves of an expected object. Keys are dumped in alphabetical
// order, so those sorting before "contract", such as barSize or chartOptions, belong in `before`
// and the rest in `after`. The head timestamp and contract details cases can't use it: they also
// record includeExpired, which sorts into the middle of the contract.
std::string with_es(const std::string& before, const std::string& after) {
  return before + kEsJson + after;
}

// The expected strings are compared with dump() character for character. nlohmann::json keeps
// object keys sorted and dumps without spaces, so a new field must be added at its alphabetical
// place, not where the message carries it. Number types show as well: a double is written 0.0, an
// integer 0.
TEST(RecordedRequest, EachKindKeepsItsFieldsUnderTheBrokersNames) {
  struct Case {
    Encoded request;
    std::string json;
    // The id a refusal or answer would refer to. placeOrder and cancelOrder use their order id, 31
    // here. Kinds without a request id give -1, even when they carry another number: marketRuleId
    // 26 and clientId 7 do not count.
    long req_id;
  };
  tf::PlaceOrder place{.orderId = 31, .contract = es(), .order = {}};
  place.order.action = "SELL";
  // A Decimal is recorded as text, so the quantity comes out as "2.5" in quotes, while the double
  // limit price comes out as the number 5001.25.
  place.order.totalQuantity = tws::Decimal::parse("2.5");
  place.order.orderType = "LMT";
  place.order.lmtPrice = 5001.25;  // auxPrice stays unset: null
  place.order.tif = "GTC";
  place.order.account = "DU1";
  place.order.orderRef = "ref";
  place.order.transmit = false;
  place.order.outsideRth = true;
  // Differs from the order id 31, so mixing up the two fields would show in the JSON.
  place.order.parentId = 30;
  tf::ReqContractDetails details{.reqId = 3, .contract = es()};
  // Set here and left alone in the head timestamp request below, so the recording is seen with
  // both true and false.
  details.contract.includeExpired = true;
  const tf::ReqExecutions executions{.reqId = 14,
                                     .filter = {.clientId = 4,
                                                .acctCode = "DU1",
                                                .time = "20270101 00:00:00",
                                                .symbol = "ES",
                                                .secType = "FUT",
                                                .exchange = "CME",
                                                .side = "BUY"}};
  tf::CancelOrder cancel{.orderId = 31, .orderCancel = {}};
  // Recorded at the top level beside orderId; the nesting under orderCancel is not kept.
  cancel.orderCancel.manualOrderCancelTime = "20270101 10:00:00";

  // useRTH is an integer in this request and is recorded as 1. Real-time bars and histograms have
  // it as a bool and record true, so a scenario rule has to use the type of the request it
  // matches.
  tf::ReqHeadTimestamp head{
      .reqId = 40, .contract = es(), .useRTH = 1, .whatToShow = "TRADES", .formatDate = 2};
  tf::ReqScannerSubscription scan;
  scan.reqId = 46;
  // The subscription's members are lifted to the top level of the JSON, and the ones left unset
  // here do not appear. The filter options, a list of pairs, become an object: {"priceAbove":"5"}.
  scan.subscription.numberOfRows = 10;
  scan.subscription.instrument = "STK";
  scan.subscription.locationCode = "STK.US.MAJOR";
  scan.subscription.scanCode = "MOST_ACTIVE";
  scan.filterOptions = {{"priceAbove", "5"}};
  // A vector, since the kinds read only up to their id are appended below. Option lists are not
  // recorded alike: real-time bars show an empty list as {}, market depth has a plain string and
  // shows "", and historical ticks leave miscOptions out altogether. Key spelling follows the
  // request too: historical ticks have useRth where the others have useRTH. A rule written for one
  // kind may therefore not match another.
  std::vector<Case> cases = {
      {encode(OUT::REQ_HEAD_TIMESTAMP, head),
       R"({"contract":{"conId":637533641,"currency":"USD","exchange":"CME","includeExpired":false,)"
       R"("lastTradeDateOrContractMonth":"20270319","localSymbol":"ESH7","multiplier":"50",)"
       R"("primaryExchange":"","right":"","secType":"FUT","strike":0.0,"symbol":"ES",)"
       R"("tradingClass":"ES"},"formatDate":2,"msg":"reqHeadTimestamp","reqId":40,"useRTH":1,)"
       R"("whatToShow":"TRADES"})",
       40},
      {encode(OUT::CANCEL_HEAD_TIMESTAMP, tf::ReqById{.reqId = 40}),
       R"({"msg":"cancelHeadTimestamp","reqId":40})", 40},
      {encode(OUT::REQ_MARKET_RULE, tf::ReqMarketRule{.marketRuleId = 26}),
       R"({"marketRuleId":26,"msg":"reqMarketRule"})", -1},
      {encode(OUT::REQ_MATCHING_SYMBOLS, tf::ReqMatchingSymbols{.reqId = 41, .pattern = "AA"}),
       R"({"msg":"reqMatchingSymbols","pattern":"AA","reqId":41})", 41},
      {encode(OUT::REQ_SEC_DEF_OPT_PARAMS, tf::ReqSecDefOptParams{.reqId = 42,
                                                                  .underlyingSymbol = "AAPL",
                                                                  .futFopExchange = "",
                                                                  .underlyingSecType = "STK",
                                                                  .underlyingConId = 265598}),
       R"({"futFopExchange":"","msg":"reqSecDefOptParams","reqId":42,"underlyingConId":265598,)"
       R"("underlyingSecType":"STK","underlyingSymbol":"AAPL"})",
       42},
      {encode(OUT::REQ_SMART_COMPONENTS,
              tf::ReqSmartComponents{.reqId = 43, .bboExchange = "9c0001"}),
       R"({"bboExchange":"9c0001","msg":"reqSmartComponents","reqId":43})", 43},
      {encode(OUT::REQ_USER_INFO, tf::ReqById{.reqId = 44}), R"({"msg":"reqUserInfo","reqId":44})",
       44},
      {encode(OUT::REQ_SOFT_DOLLAR_TIERS, tf::ReqById{.reqId = 45}),
       R"({"msg":"reqSoftDollarTiers","reqId":45})", 45},
      {encode(OUT::REQ_FAMILY_CODES, tf::NoFields{}), R"({"msg":"reqFamilyCodes"})", -1},
      {encode(OUT::REQ_NEWS_PROVIDERS, tf::NoFields{}), R"({"msg":"reqNewsProviders"})", -1},
      {encode(OUT::REQ_MKT_DEPTH_EXCHANGES, tf::NoFields{}), R"({"msg":"reqMktDepthExchanges"})",
       -1},
      {encode(OUT::REQ_SCANNER_PARAMETERS, tf::VersionOnly{}), R"({"msg":"reqScannerParameters"})",
       -1},
      {encode(OUT::REQ_SCANNER_SUBSCRIPTION, scan),
       R"({"filterOptions":{"priceAbove":"5"},"instrument":"STK",)"
       R"("locationCode":"STK.US.MAJOR","msg":"reqScannerSubscription","numberOfRows":10,)"
       R"("reqId":46,"scanCode":"MOST_ACTIVE"})",
       46},
      {encode(OUT::CANCEL_SCANNER_SUBSCRIPTION, tf::CancelById{.reqId = 46}),
       R"({"msg":"cancelScannerSubscription","reqId":46})", 46},
      {encode(OUT::REQ_MANAGED_ACCTS, tf::VersionOnly{}), R"({"msg":"reqManagedAccts"})", -1},
      {encode(OUT::START_API, tf::StartApi{.clientId = 7, .optionalCapabilities = "caps"}),
       R"({"clientId":7,"msg":"startApi","optionalCapabilities":"caps"})", -1},
      {encode(OUT::REQ_IDS, tf::ReqIds{.numIds = 3}), R"({"msg":"reqIds","numIds":3})", -1},
      {encode(OUT::REQ_CURRENT_TIME, tf::VersionOnly{}), R"({"msg":"reqCurrentTime"})", -1},
      {encode(OUT::REQ_OPEN_ORDERS, tf::VersionOnly{}), R"({"msg":"reqOpenOrders"})", -1},
      {global_cancel(),
       R"({"extOperator":"desk","manualOrderIndicator":1,"msg":"reqGlobalCancel"})", -1},
      {encode(OUT::REQ_ALL_OPEN_ORDERS, tf::VersionOnly{}), R"({"msg":"reqAllOpenOrders"})", -1},
      {encode(OUT::REQ_POSITIONS, tf::VersionOnly{}), R"({"msg":"reqPositions"})", -1},
      {encode(OUT::CANCEL_POSITIONS, tf::VersionOnly{}), R"({"msg":"cancelPositions"})", -1},
      {encode(OUT::REQ_AUTO_OPEN_ORDERS, tf::ReqAutoOpenOrders{.bAutoBind = true}),
       R"({"bAutoBind":true,"msg":"reqAutoOpenOrders"})", -1},
      {encode(OUT::REQ_COMPLETED_ORDERS, tf::ReqCompletedOrders{.apiOnly = true}),
       R"({"apiOnly":true,"msg":"reqCompletedOrders"})", -1},
      {encode(OUT::REQ_EXECUTIONS, executions),
       R"({"filter":{"acctCode":"DU1","clientId":4,"exchange":"CME","secType":"FUT",)"
       R"("side":"BUY","symbol":"ES","time":"20270101 00:00:00"},"msg":"reqExecutions",)"
       R"("reqId":14})",
       14},
      {encode(OUT::REQ_ACCOUNT_SUMMARY,
              tf::ReqAccountSummary{.reqId = 9, .groupName = "All", .tags = "NetLiquidation"}),
       R"({"groupName":"All","msg":"reqAccountSummary","reqId":9,"tags":"NetLiquidation"})", 9},
      {encode(OUT::REQ_ACCOUNT_UPDATES_MULTI,
              tf::ReqAccountUpdatesMulti{
                  .reqId = 10, .account = "DU1", .modelCode = "M", .ledgerAndNLV = true}),
       R"({"account":"DU1","ledgerAndNLV":true,"modelCode":"M","msg":"reqAccountUpdatesMulti",)"
       R"("reqId":10})",
       10},
      {encode(OUT::CANCEL_ACCOUNT_SUMMARY, tf::CancelById{.reqId = 9}),
       R"({"msg":"cancelAccountSummary","reqId":9})", 9},
      {encode(OUT::CANCEL_ACCOUNT_UPDATES_MULTI, tf::CancelById{.reqId = 10}),
       R"({"msg":"cancelAccountUpdatesMulti","reqId":10})", 10},
      {encode(OUT::REQ_PNL, tf::ReqPnL{.reqId = 11, .account = "DU1", .modelCode = "M"}),
       R"({"account":"DU1","modelCode":"M","msg":"reqPnL","reqId":11})", 11},
      {encode(OUT::REQ_PNL_SINGLE,
              tf::ReqPnLSingle{.reqId = 12, .account = "DU1", .modelCode = "", .conId = 265598}),
       R"({"account":"DU1","conId":265598,"modelCode":"","msg":"reqPnLSingle","reqId":12})", 12},
      {encode(OUT::CANCEL_PNL, tf::CancelPnL{.reqId = 11}), R"({"msg":"cancelPnL","reqId":11})",
       11},
      {encode(OUT::CANCEL_PNL_SINGLE, tf::CancelPnL{.reqId = 12}),
       R"({"msg":"cancelPnLSingle","reqId":12})", 12},
      {encode(OUT::REQ_CONTRACT_DATA, details),
       R"({"contract":{"conId":637533641,"currency":"USD","exchange":"CME","includeExpired":true,)"
       R"("lastTradeDateOrContractMonth":"20270319","localSymbol":"ESH7","multiplier":"50",)"
       R"("primaryExchange":"","right":"","secType":"FUT","strike":0.0,"symbol":"ES",)"
       R"("tradingClass":"ES"},"msg":"reqContractDetails","reqId":3})",
       3},
      {encode(OUT::REQ_MKT_DATA, tf::ReqMktData{.reqId = 5,
                                                .contract = es(),
                                                .genericTickList = "233",
                                                .snapshot = true,
                                                .regulatorySnapshot = false,
                                                .mktDataOptions = {{"a", "1"}}}),
       with_es(R"({"contract":)", R"(,"genericTickList":"233","mktDataOptions":{"a":"1"},)"
                                  R"("msg":"reqMktData","regulatorySnapshot":false,"reqId":5,)"
                                  R"("snapshot":true})"),
       5},
      {encode(OUT::REQ_MKT_DEPTH, tf::ReqMktDepth{.reqId = 15,
                                                  .contract = es(),
                                                  .numRows = 5,
                                                  .isSmartDepth = true,
                                                  .mktDepthOptions = ""}),
       with_es(R"({"contract":)", R"(,"isSmartDepth":true,"mktDepthOptions":"",)"
                                  R"("msg":"reqMktDepth","numRows":5,"reqId":15})"),
       15},
      {encode(OUT::CANCEL_MKT_DEPTH, tf::CancelMktDepth{.reqId = 15, .isSmartDepth = true}),
       R"({"isSmartDepth":true,"msg":"cancelMktDepth","reqId":15})", 15},
      {encode(OUT::REQ_TICK_BY_TICK_DATA, tf::ReqTickByTickData{.reqId = 16,
                                                                .contract = es(),
                                                                .tickType = "BidAsk",
                                                                .numberOfTicks = 0,
                                                                .ignoreSize = true}),
       with_es(R"({"contract":)", R"(,"ignoreSize":true,"msg":"reqTickByTickData",)"
                                  R"("numberOfTicks":0,"reqId":16,"tickType":"BidAsk"})"),
       16},
      {encode(OUT::CANCEL_TICK_BY_TICK_DATA, tf::ReqById{.reqId = 16}),
       R"({"msg":"cancelTickByTickData","reqId":16})", 16},
      {encode(OUT::REQ_HISTORICAL_TICKS,
              tf::ReqHistoricalTicks{.reqId = 17,
                                     .contract = es(),
                                     .startDateTime = "",
                                     .endDateTime = "20261231 16:00:00 US/Eastern",
                                     .numberOfTicks = 100,
                                     .whatToShow = "BID_ASK",
                                     .useRth = 1,
                                     .ignoreSize = true,
                                     .miscOptions = {}}),
       with_es(R"({"contract":)", R"(,"endDateTime":"20261231 16:00:00 US/Eastern",)"
                                  R"("ignoreSize":true,"msg":"reqHistoricalTicks",)"
                                  R"("numberOfTicks":100,"reqId":17,"startDateTime":"",)"
                                  R"("useRth":1,"whatToShow":"BID_ASK"})"),
       17},
      {encode(OUT::REQ_HISTOGRAM_DATA,
              tf::ReqHistogramData{
                  .reqId = 18, .contract = es(), .useRTH = true, .timePeriod = "3 days"}),
       with_es(R"({"contract":)", R"(,"msg":"reqHistogramData","reqId":18,)"
                                  R"("timePeriod":"3 days","useRTH":true})"),
       18},
      {encode(OUT::CANCEL_HISTOGRAM_DATA, tf::ReqById{.reqId = 18}),
       R"({"msg":"cancelHistogramData","reqId":18})", 18},
      {encode(OUT::CANCEL_MKT_DATA, tf::CancelById{.reqId = 5}),
       R"({"msg":"cancelMktData","reqId":5})", 5},
      {encode(OUT::CANCEL_REAL_TIME_BARS, tf::CancelById{.reqId = 6}),
       R"({"msg":"cancelRealTimeBars","reqId":6})", 6},
      {encode(OUT::CANCEL_HISTORICAL_DATA, tf::CancelById{.reqId = 8}),
       R"({"msg":"cancelHistoricalData","reqId":8})", 8},
      {encode(OUT::REQ_MARKET_DATA_TYPE, tf::ReqMarketDataType{.marketDataType = 3}),
       R"({"marketDataType":3,"msg":"reqMarketDataType"})", -1},
      {encode(OUT::REQ_REAL_TIME_BARS, tf::ReqRealTimeBars{.reqId = 6,
                                                           .contract = es(),
                                                           .barSize = 5,
                                                           .whatToShow = "TRADES",
                                                           .useRTH = true,
                                                           .realTimeBarsOptions = {}}),
       with_es(R"({"barSize":5,"contract":)", R"(,"msg":"reqRealTimeBars",)"
                                              R"("realTimeBarsOptions":{},"reqId":6,"useRTH":true,)"
                                              R"("whatToShow":"TRADES"})"),
       6},
      {encode(OUT::REQ_HISTORICAL_DATA, tf::ReqHistoricalData{.reqId = 8,
                                                              .contract = es(),
                                                              .endDateTime = "20270101 10:00:00",
                                                              .barSizeSetting = "1 min",
                                                              .durationStr = "3600 S",
                                                              .useRTH = 1,
                                                              .whatToShow = "MIDPOINT",
                                                              .formatDate = 2,
                                                              .keepUpToDate = true,
                                                              .chartOptions = {{"x", "y"}}}),
       with_es(R"({"barSizeSetting":"1 min","chartOptions":{"x":"y"},"contract":)",
               R"(,"durationStr":"3600 S","endDateTime":"20270101 10:00:00","formatDate":2,)"
               R"("keepUpToDate":true,"msg":"reqHistoricalData","reqId":8,"useRTH":1,)"
               R"("whatToShow":"MIDPOINT"})"),
       8},
      {encode(OUT::PLACE_ORDER, place),
       with_es(R"({"contract":)",
               R"(,"msg":"placeOrder","order":{"account":"DU1","action":"SELL","auxPrice":null,)"
               R"("lmtPrice":5001.25,"orderRef":"ref","orderType":"LMT","outsideRth":true,)"
               R"("parentId":30,"tif":"GTC","totalQuantity":"2.5","transmit":false},)"
               R"("orderId":31})"),
       31},
      {encode(OUT::CANCEL_ORDER, cancel),
       R"({"manualOrderCancelTime":"20270101 10:00:00","msg":"cancelOrder","orderId":31})", 31},
      {encode(OUT::REQ_ACCT_DATA, tf::ReqAccountUpdates{.subscribe = true, .acctCode = "DU1"}),
       R"({"acctCode":"DU1","msg":"reqAccountUpdates","subscribe":true})", -1},
  };
  // The kinds read only as far as their id, with the id's place among their fields as
  // clients send them (-1: none), so each refusal carries the right id.
  const struct {
    int msg_id;
    const char* name;
    // How many fields come before the id: 0 means the id is first, 1 that one field precedes it, 3
    // that three do. With -1 there is no id, and the decoded request must report -1.
    int id_at;
  } id_only[] = {
      {OUT::SET_SERVER_LOGLEVEL, "setServerLogLevel", -1},
      {OUT::REQ_NEWS_BULLETINS, "reqNewsBulletins", -1},
      {OUT::CANCEL_NEWS_BULLETINS, "cancelNewsBulletins", -1},
      {OUT::REQ_FA, "requestFA", -1},
      {OUT::REPLACE_FA, "replaceFA", 3},
      {OUT::EXERCISE_OPTIONS, "exerciseOptions", 1},
      {OUT::REQ_FUNDAMENTAL_DATA, "reqFundamentalData", 1},
      {OUT::CANCEL_FUNDAMENTAL_DATA, "cancelFundamentalData", 1},
      {OUT::REQ_CALC_IMPLIED_VOLAT, "calculateImpliedVolatility", 1},
      {OUT::REQ_CALC_OPTION_PRICE, "calculateOptionPrice", 1},
      {OUT::CANCEL_CALC_IMPLIED_VOLAT, "cancelCalculateImpliedVolatility", 1},
      {OUT::CANCEL_CALC_OPTION_PRICE, "cancelCalculateOptionPrice", 1},
      {67, "queryDisplayGroups", 1},
      {68, "subscribeToGroupEvents", 1},
      {69, "updateDisplayGroup", 1},
      {70, "unsubscribeFromGroupEvents", 1},
      {OUT::REQ_POSITIONS_MULTI, "reqPositionsMulti", 1},
      {OUT::CANCEL_POSITIONS_MULTI, "cancelPositionsMulti", 1},
      {OUT::REQ_NEWS_ARTICLE, "reqNewsArticle", 0},
      {OUT::REQ_HISTORICAL_NEWS, "reqHistoricalNews", 0},
      {OUT::REQ_WSH_META_DATA, "reqWshMetaData", 0},
      {OUT::CANCEL_WSH_META_DATA, "cancelWshMetaData", 0},
      {OUT::REQ_WSH_EVENT_DATA, "reqWshEventData", 0},
      {OUT::CANCEL_WSH_EVENT_DATA, "cancelWshEventData", 0},
  };
  for (const auto& k : id_only) {
    tws::wire::Writer w;
    w.begin();
    // Fillers for the fields before the id. They read as the number 1, which differs from the ids
    // used here, so a decoder looking one field too early would report 1 and fail.
    for (int i = 0; i < k.id_at; ++i) w(std::string("1"));
    // Adding the message id gives a different number for each kind. For message 67, with one field
    // before the id, the payload is "1", 767, "rest", and the expected JSON is
    // {"msg":"queryDisplayGroups","reqId":767}.
    if (k.id_at >= 0) w(700 + k.msg_id);
    // Stands for the remaining fields of the real request. It is not a number and must leave no
    // trace in the JSON, which shows that decoding stops at the id.
    w(std::string("rest"));
    // A std::string, because + can't join a string literal to a plain char pointer.
    const std::string name = k.name;
    const long id = k.id_at < 0 ? -1 : 700 + k.msg_id;
    // A raw string ends at its first )", so the pieces are {"msg":" then the name, then either "}
    // or ","reqId": with the number and a closing brace. The keys are already in sorted order, as
    // dump() will write them.
    cases.push_back({{k.msg_id, std::string(w.payload())},
                     id < 0 ? R"({"msg":")" + name + R"("})"
                            : R"({"msg":")" + name + R"(","reqId":)" + std::to_string(id) + "}",
                     id});
  }
  std::set<std::string> shown;
  for (const auto& c : cases) {
    // Reads from the payload stored in cases, which is not changed while this loop runs.
    tws::wire::Reader r(c.request.payload);
    const Request q = decode_request(c.request.msg_id, r, kServerVersion);
    // The expected JSON contains the request's name, so a failure shows which case it belongs to.
    SCOPED_TRACE(c.json);
    // Compared as text, not as Json values: nlohmann::json treats 0 and 0.0 as equal, so comparing
    // values would miss a field that changed between integer and floating point.
    EXPECT_EQ(q.json.dump(), c.json);
    EXPECT_EQ(q.req_id, c.req_id);
    EXPECT_EQ(q.json["msg"], q.name);
    // The decoder and the list of known names must agree in both directions. This is the first: a
    // decoded name has to be one that the list accepts.
    EXPECT_TRUE(is_request_name(q.name)) << "a rule could never name " << q.name;
    shown.insert(q.name);
  }
  // The other direction: a name in the list that no case decoded is reported. Adding a request
  // kind to the registry therefore also means adding a case above, either with its full JSON or in
  // the id-only table.
  for (const auto name : request_names())
    EXPECT_TRUE(shown.count(std::string(name))) << "no case for " << name;
}

}  // namespace
}  // namespace twssim
