/*
 * Keeps events as JSON objects in arrival order, so that a test can look them up or wait for them
 * while another thread adds more. One mutex guards the list, and readers get copies. Structures
 * become JSON in two ways: item() makes an object of its own, while members() writes fields flat
 * into an event that exists already. key() gives parameters the short names that tests look for.
 * Connection runs the client's loop on a thread from a successful connect until its destruction.
 */
#include "sim/tests/recording_wrapper.h"

#include <algorithm>

#include "sim/requests.h"

namespace twssim::testing {

namespace {
// Decimals are stored as strings, so a test compares them with text and not with a number.
std::string text(const tws::Decimal& d) {
  return d.to_string();
}
}  // namespace

// The lock is released before the notification, so a woken waiter doesn't run straight into a held
// mutex. All waiters are woken because each may be waiting for a different callback.
void EventLog::push(Json event) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
}

// The copy is made before the lock is released, so the caller can go through it while new events
// arrive.
std::vector<Json> EventLog::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

// Each event needs a "cb" entry, because the lookup on a const object can't add a missing one.
std::vector<Json> EventLog::of(const std::string& cb) const {
  std::vector<Json> out;
  std::lock_guard lock(mu_);
  for (const auto& e : events_)
    if (e["cb"] == cb) out.push_back(e);
  return out;
}

// Looks through the whole log, so events from before the call count too. On a time-out it returns
// the matches there are, perhaps fewer than count, and the caller has to check the size. The where
// filter runs with the lock held, which keeps push() waiting meanwhile; an empty one accepts every
// event of that callback.
std::vector<Json> EventLog::wait(const std::string& cb, std::size_t count,
                                 std::chrono::milliseconds timeout,
                                 std::function<bool(const Json&)> where) const {
  std::vector<Json> out;
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] {
    // The check runs again after each wake-up and starts from the first event, so older matches
    // must go or they would be counted twice.
    out.clear();
    for (const auto& e : events_)
      if (e["cb"] == cb && (!where || where(e))) out.push_back(e);
    return out.size() >= count;
  });
  return out;
}

// Turns a callback's parameter name into the key used in the event. For "reqId" the callback
// decides: error stores it as "id", while execDetails isn't listed and keeps "reqId".
std::string EventLog::key(std::string_view callback, std::string_view name) {
  // Market data, bars, ticks, reference data, scans and errors call their request id "id".
  static constexpr std::string_view kIdCallbacks[] = {"tickPrice",
                                                      "tickSize",
                                                      "tickString",
                                                      "tickGeneric",
                                                      "tickReqParams",
                                                      "marketDataType",
                                                      "tickSnapshotEnd",
                                                      "historicalData",
                                                      "historicalDataEnd",
                                                      "historicalDataUpdate",
                                                      "realtimeBar",
                                                      "error",
                                                      "historicalTicks",
                                                      "historicalTicksBidAsk",
                                                      "historicalTicksLast",
                                                      "histogramData",
                                                      "securityDefinitionOptionalParameter",
                                                      "securityDefinitionOptionalParameterEnd",
                                                      "scannerData",
                                                      "scannerDataEnd",
                                                      "tickByTickAllLast",
                                                      "tickByTickBidAsk",
                                                      "tickByTickMidPoint",
                                                      "headTimestamp",
                                                      "userInfo"};
  // These names are shortened whatever the callback is. Here marketDataType is a parameter name,
  // whereas in the list above it is a callback.
  static constexpr std::pair<std::string_view, std::string_view> kShort[] = {
      {"tickType", "field"},
      {"marketDataType", "type"},
      {"errorCode", "code"},
      {"errorString", "text"},
      {"accountName", "account"},
      {"timeStamp", "time"},
      {"accountsList", "accounts"},
      {"startDateStr", "start"},
      {"endDateStr", "end"},
      {"lastTradeDateOrContractMonth", "expiry"},
      {"commissionAndFees", "commission"},
      {"barCount", "count"}};
  if (name == "reqId")
    for (auto c : kIdCallbacks)
      if (c == callback) return "id";
  for (auto [from, to] : kShort)
    if (from == name) return std::string(to);
  // A name found in neither table is kept as it is.
  return std::string(name);
}

// The item() overloads each build a separate object, so several ticks of one answer can stand side
// by side without sharing keys.
Json EventLog::item(const tws::HistoricalTick& t) {
  return {{"time", t.time}, {"price", t.price}, {"size", text(t.size)}};
}
Json EventLog::item(const tws::HistoricalTickBidAsk& t) {
  return {{"time", t.time},
          {"priceBid", t.priceBid},
          {"priceAsk", t.priceAsk},
          {"sizeBid", text(t.sizeBid)},
          {"sizeAsk", text(t.sizeAsk)},
          {"bidPastLow", t.tickAttribBidAsk.bidPastLow},
          {"askPastHigh", t.tickAttribBidAsk.askPastHigh}};
}
Json EventLog::item(const tws::HistoricalTickLast& t) {
  return {{"time", t.time},
          {"price", t.price},
          {"size", text(t.size)},
          {"exchange", t.exchange},
          {"specialConditions", t.specialConditions},
          {"pastLimit", t.tickAttribLast.pastLimit},
          {"unreported", t.tickAttribLast.unreported}};
}
Json EventLog::item(const tws::HistogramEntry& h) {
  return {{"price", h.price}, {"size", text(h.size)}};
}
// The members() overloads add to the event passed in and leave its other entries alone. All keys
// are on one level, so a key that is written twice keeps the later value.
void EventLog::members(Json& e, const tws::TickAttrib& a) {
  e["canAutoExecute"] = a.canAutoExecute;
}
void EventLog::members(Json& e, const tws::TickAttribLast& a) {
  e["pastLimit"] = a.pastLimit;
  e["unreported"] = a.unreported;
}
void EventLog::members(Json& e, const tws::TickAttribBidAsk& a) {
  e["bidPastLow"] = a.bidPastLow;
  e["askPastHigh"] = a.askPastHigh;
}
void EventLog::members(Json& e, const tws::Contract& c) {
  // As the simulator records a request's contract, under the tests' short names.
  const Json recorded = contract_json(c);
  // A field recorded as lastTradeDateOrContractMonth ends up as "expiry". The loop needs recorded
  // as a named object, because items() only refers to it and a temporary could be gone before the
  // first pass.
  for (const auto& [name, value] : recorded.items()) e[key("", name)] = value;
}
void EventLog::members(Json& e, const tws::ContractDetails& d) {
  // The contract's fields go on the same level as the details, so a test reads both straight from
  // the event.
  members(e, d.contract);
  e["minTick"] = d.minTick;
  e["longName"] = d.longName;
  e["timeZoneId"] = d.timeZoneId;
  e["tradingHours"] = d.tradingHours;
  e["underConId"] = d.underConId;
  e["marketName"] = d.marketName;
}
// Takes over a selection of the order's fields; a test that needs another one, such as a limit
// price, has to have it added here.
void EventLog::members(Json& e, const tws::Order& o) {
  e["permId"] = o.permId;
  e["action"] = o.action;
  e["orderType"] = o.orderType;
  e["totalQuantity"] = text(o.totalQuantity);
  e["filledQuantity"] = text(o.filledQuantity);
  e["account"] = o.account;
  e["whatIf"] = o.whatIf;
}
void EventLog::members(Json& e, const tws::OrderState& s) {
  e["status"] = s.status;
  e["completedTime"] = s.completedTime;
  e["completedStatus"] = s.completedStatus;
  // Stored under the same short key as in a commission report, so a test can compare the order
  // state's commission with the sum of the reports.
  e["commission"] = s.commissionAndFees;
  e["minCommission"] = s.minCommissionAndFees;
  e["maxCommission"] = s.maxCommissionAndFees;
  e["initMarginBefore"] = s.initMarginBefore;
  e["initMarginChange"] = s.initMarginChange;
  e["initMarginAfter"] = s.initMarginAfter;
  e["maintMarginBefore"] = s.maintMarginBefore;
  e["maintMarginChange"] = s.maintMarginChange;
  e["maintMarginAfter"] = s.maintMarginAfter;
  e["equityWithLoanBefore"] = s.equityWithLoanBefore;
  e["equityWithLoanChange"] = s.equityWithLoanChange;
  e["equityWithLoanAfter"] = s.equityWithLoanAfter;
}
// Both orderId and execId are needed here: a commission report names only the execution, and this
// event leads from there to the order.
void EventLog::members(Json& e, const tws::Execution& x) {
  e["orderId"] = x.orderId;
  e["execId"] = x.execId;
  e["time"] = x.time;
  e["side"] = x.side;
  e["shares"] = text(x.shares);
  e["price"] = x.price;
  e["permId"] = x.permId;
  e["cumQty"] = text(x.cumQty);
  e["avgPrice"] = x.avgPrice;
  // Keeps its own name, unlike an order's account, which is stored as "account".
  e["acctNumber"] = x.acctNumber;
}
// There is no order id in this report, so a test finds the order through the execution with the
// same execId.
void EventLog::members(Json& e, const tws::CommissionAndFeesReport& r) {
  e["execId"] = r.execId;
  e["commission"] = r.commissionAndFees;
  e["currency"] = r.currency;
}
void EventLog::members(Json& e, const tws::BarData& b) {
  e["date"] = b.date;
  e["open"] = b.open;
  e["high"] = b.high;
  e["low"] = b.low;
  e["close"] = b.close;
  e["volume"] = text(b.volume);
  e["wap"] = text(b.wap);
  // The same short name that key() gives barCount, so bars look alike whether they arrive as a
  // structure or as single parameters.
  e["count"] = b.barCount;
}

Connection::Connection(int port, int client_id) {
  client_.setMaxMessagesPerSecond(0);
  connected_ = client_.connect("127.0.0.1", port, client_id);
  // The loop starts only on a live connection. After a failed connect there is no thread, and
  // connected_ stays false.
  if (connected_) loop_ = std::thread([this] { client_.run(); });
}

Connection::~Connection() {
  // Disconnecting comes first because it is what makes run() return; a join before it would wait
  // for a loop that nobody ends.
  client_.disconnect();
  // Not joinable if the connect failed. A running thread must be joined here, since destroying a
  // joinable std::thread ends the program.
  if (loop_.joinable()) loop_.join();
}

}  // namespace twssim::testing
