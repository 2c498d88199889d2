/*
 * Prints API callbacks as JSON, one line each, and lets other threads wait for the state of the
 * connection. A callback pairs its arguments with their JSON names, line() builds the object from
 * the pairs, and print() hands the text to the output. Three flags, guarded by one mutex, record
 * that the first order id has arrived, that the loop has ended and that the peer has closed the
 * connection. The two waiting methods sleep on a shared condition variable, so code that sets a
 * flag they test must also notify it.
 */
#include "tws/tools/json_wrapper.h"

#include <initializer_list>

namespace tws::tools {

namespace {

// A callback argument in its JSON form: doubles and decimals through double_json and
// decimal_json (unset prints as null), records through their field lists, the rest as is.
Json arg_json(double v) {
  return double_json(v);
}
// For an exact match a plain overload wins over the template below, so doubles and decimals never
// reach it. An int fits the template better than it fits double, so it stays an integer in the
// output.
Json arg_json(const Decimal& d) {
  return decimal_json(d);
}
template <class T>
Json arg_json(const T& v) {
  // Tests whether to_json can be called with the value alone, as it can for the records. The
  // branch not chosen is not compiled for that type, so a record need not be convertible by Json's
  // own constructor.
  if constexpr (requires { to_json(v); })
    return to_json(v);
  else
    return Json(v);
}

// One named argument. The constructor is implicit, so a braced pair such as {"reqId", tickerId} in
// a call to line() becomes an Arg. The value is converted to JSON at once, whatever its type,
// which lets arguments of different types share one list.
struct Arg {
  template <class T>
  Arg(const char* name, const T& value) : name(name), json(arg_json(value)) {}
  // Only the pointer is kept, so the name must outlive the Arg; the callbacks pass string
  // literals.
  const char* name;
  Json json;
};

// {"cb": cb, then the arguments under the API's names, in the API's order}.
Json line(const char* cb, std::initializer_list<Arg> args = {}) {
  Json j = Json::object();
  j["cb"] = cb;
  // Assigning by key means that a repeated name would overwrite the earlier argument, and an
  // argument called "cb" would replace the callback's name.
  for (const auto& a : args) j[a.name] = a.json;
  return j;
}

}  // namespace

// An indent of -1 puts the whole object on one line, and line breaks inside strings are escaped,
// so one call gives exactly one line. The false leaves non-ASCII characters as they are. With the
// default error handler dump() would throw on invalid UTF-8.
void JsonWrapper::print(const Json& j) {
  // Texts from TWS may hold bytes that are not UTF-8; replace them rather than lose the line.
  out_.write_line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Waits until nextValidId has arrived, the loop has ended or the time is up. It returns ready_ and
// not the result of the wait, so a loop that ends first wakes the caller early and still gives
// false. The condition is tested before sleeping, so an event that came before the call is not
// missed.
bool JsonWrapper::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, timeout, [&] { return ready_ || loop_ended_; });
  return ready_;
}

// The flag changes under the mutex, so a waiter cannot test it, find it false and fall asleep just
// after the notification. Notifying after the lock is released lets the woken thread take the
// mutex without delay.
void JsonWrapper::mark_loop_ended() {
  {
    std::lock_guard lock(mu_);
    loop_ended_ = true;
  }
  changed_.notify_all();
}

// Returns false on timeout. Other events notify the same condition variable; the predicate then
// sends this waiter back to sleep for the rest of its time.
bool JsonWrapper::wait_loop_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return loop_ended_; });
}

bool JsonWrapper::closed_by_peer() const {
  std::lock_guard lock(mu_);
  return closed_by_peer_;
}

// The JSON keys are written out and need not match the parameter names: tickerId appears as
// "reqId" and field as "tickType". Whoever reads the output depends on the keys, so renaming a
// parameter is harmless but changing a key is not.
void JsonWrapper::tickPrice(TickerId tickerId, TickType field, double price,
                            const TickAttrib& attrib) {
  print(line("tickPrice",
             {{"reqId", tickerId}, {"tickType", field}, {"price", price}, {"attrib", attrib}}));
}

// size is a Decimal and prints as an exact string: a size of 12.7 becomes "12.7" in quotes, while
// a price of 12.7 in tickPrice is a bare number.
void JsonWrapper::tickSize(TickerId tickerId, TickType field, Decimal size) {
  print(line("tickSize", {{"reqId", tickerId}, {"tickType", field}, {"size", size}}));
}

void JsonWrapper::tickString(TickerId tickerId, TickType tickType, const std::string& value) {
  print(line("tickString", {{"reqId", tickerId}, {"tickType", tickType}, {"value", value}}));
}

void JsonWrapper::tickGeneric(TickerId tickerId, TickType tickType, double value) {
  print(line("tickGeneric", {{"reqId", tickerId}, {"tickType", tickType}, {"value", value}}));
}

void JsonWrapper::tickSnapshotEnd(int reqId) {
  print(line("tickSnapshotEnd", {{"reqId", reqId}}));
}

void JsonWrapper::tickReqParams(int tickerId, double minTick, const std::string& bboExchange,
                                int snapshotPermissions) {
  print(line("tickReqParams", {{"reqId", tickerId},
                               {"minTick", minTick},
                               {"bboExchange", bboExchange},
                               {"snapshotPermissions", snapshotPermissions}}));
}

void JsonWrapper::marketDataType(TickerId reqId, int marketDataType) {
  print(line("marketDataType", {{"reqId", reqId}, {"marketDataType", marketDataType}}));
}

// Mixes three forms: the quantities filled and remaining are strings, the prices are numbers or
// null when unset, and permId is a 64-bit integer, which a JSON reader that stores numbers as
// doubles may round above 2^53.
void JsonWrapper::orderStatus(OrderId orderId, const std::string& status, Decimal filled,
                              Decimal remaining, double avgFillPrice, long long permId,
                              int parentId, double lastFillPrice, int clientId,
                              const std::string& whyHeld, double mktCapPrice) {
  print(line("orderStatus", {{"orderId", orderId},
                             {"status", status},
                             {"filled", filled},
                             {"remaining", remaining},
                             {"avgFillPrice", avgFillPrice},
                             {"permId", permId},
                             {"parentId", parentId},
                             {"lastFillPrice", lastFillPrice},
                             {"clientId", clientId},
                             {"whyHeld", whyHeld},
                             {"mktCapPrice", mktCapPrice}}));
}

// The three records become nested objects through their own to_json, under the keys "contract",
// "order" and "orderState".
void JsonWrapper::openOrder(OrderId orderId, const Contract& contract, const Order& order,
                            const OrderState& orderState) {
  print(line("openOrder", {{"orderId", orderId},
                           {"contract", contract},
                           {"order", order},
                           {"orderState", orderState}}));
}

void JsonWrapper::completedOrder(const Contract& contract, const Order& order,
                                 const OrderState& orderState) {
  print(line("completedOrder",
             {{"contract", contract}, {"order", order}, {"orderState", orderState}}));
}

// Without arguments line() falls back to its empty list, so the output is just
// {"cb":"completedOrdersEnd"}, with no request id.
void JsonWrapper::completedOrdersEnd() {
  print(line("completedOrdersEnd"));
}

void JsonWrapper::openOrderEnd() {
  print(line("openOrderEnd"));
}

void JsonWrapper::execDetails(int reqId, const Contract& contract, const Execution& execution) {
  print(line("execDetails", {{"reqId", reqId}, {"contract", contract}, {"execution", execution}}));
}

void JsonWrapper::execDetailsEnd(int reqId) {
  print(line("execDetailsEnd", {{"reqId", reqId}}));
}

// The key equals the callback's name but does not clash with it, since the name itself is stored
// under "cb".
void JsonWrapper::commissionAndFeesReport(const CommissionAndFeesReport& report) {
  print(line("commissionAndFeesReport", {{"commissionAndFeesReport", report}}));
}

// val arrives as text and is passed on as text: an amount stays a quoted string and is neither
// parsed nor rounded.
void JsonWrapper::updateAccountValue(const std::string& key, const std::string& val,
                                     const std::string& currency, const std::string& accountName) {
  print(line("updateAccountValue",
             {{"key", key}, {"val", val}, {"currency", currency}, {"accountName", accountName}}));
}

void JsonWrapper::updatePortfolio(const Contract& contract, Decimal position, double marketPrice,
                                  double marketValue, double averageCost, double unrealizedPNL,
                                  double realizedPNL, const std::string& accountName) {
  print(line("updatePortfolio", {{"contract", contract},
                                 {"position", position},
                                 {"marketPrice", marketPrice},
                                 {"marketValue", marketValue},
                                 {"averageCost", averageCost},
                                 {"unrealizedPNL", unrealizedPNL},
                                 {"realizedPNL", realizedPNL},
                                 {"accountName", accountName}}));
}

void JsonWrapper::updateAccountTime(const std::string& timeStamp) {
  print(line("updateAccountTime", {{"timeStamp", timeStamp}}));
}

void JsonWrapper::accountDownloadEnd(const std::string& accountName) {
  print(line("accountDownloadEnd", {{"accountName", accountName}}));
}

void JsonWrapper::accountSummary(int reqId, const std::string& account, const std::string& tag,
                                 const std::string& value, const std::string& currency) {
  print(line("accountSummary", {{"reqId", reqId},
                                {"account", account},
                                {"tag", tag},
                                {"value", value},
                                {"currency", currency}}));
}

void JsonWrapper::accountSummaryEnd(int reqId) {
  print(line("accountSummaryEnd", {{"reqId", reqId}}));
}

void JsonWrapper::position(const std::string& account, const Contract& contract, Decimal position,
                           double avgCost) {
  print(line("position", {{"account", account},
                          {"contract", contract},
                          {"position", position},
                          {"avgCost", avgCost}}));
}

void JsonWrapper::positionEnd() {
  print(line("positionEnd"));
}

void JsonWrapper::accountUpdateMulti(int reqId, const std::string& account,
                                     const std::string& modelCode, const std::string& key,
                                     const std::string& value, const std::string& currency) {
  print(line("accountUpdateMulti", {{"reqId", reqId},
                                    {"account", account},
                                    {"modelCode", modelCode},
                                    {"key", key},
                                    {"value", value},
                                    {"currency", currency}}));
}

void JsonWrapper::accountUpdateMultiEnd(int reqId) {
  print(line("accountUpdateMultiEnd", {{"reqId", reqId}}));
}

// An unset amount shows as null and not as a huge number: pnl(12, 5.5, DBL_MAX, DBL_MAX) prints
// 5.5 for dailyPnL and null for the other two.
void JsonWrapper::pnl(int reqId, double dailyPnL, double unrealizedPnL, double realizedPnL) {
  print(line("pnl", {{"reqId", reqId},
                     {"dailyPnL", dailyPnL},
                     {"unrealizedPnL", unrealizedPnL},
                     {"realizedPnL", realizedPnL}}));
}

void JsonWrapper::pnlSingle(int reqId, Decimal pos, double dailyPnL, double unrealizedPnL,
                            double realizedPnL, double value) {
  print(line("pnlSingle", {{"reqId", reqId},
                           {"pos", pos},
                           {"dailyPnL", dailyPnL},
                           {"unrealizedPnL", unrealizedPnL},
                           {"realizedPnL", realizedPnL},
                           {"value", value}}));
}

// The list is printed as the single string received; it is not split into a JSON array.
void JsonWrapper::managedAccounts(const std::string& accountsList) {
  print(line("managedAccounts", {{"accountsList", accountsList}}));
}

// Inside the body the name contractDetails means the parameter, which hides the method of the same
// name.
void JsonWrapper::contractDetails(int reqId, const ContractDetails& contractDetails) {
  print(line("contractDetails", {{"reqId", reqId}, {"contractDetails", contractDetails}}));
}

void JsonWrapper::contractDetailsEnd(int reqId) {
  print(line("contractDetailsEnd", {{"reqId", reqId}}));
}

void JsonWrapper::historicalData(TickerId reqId, const BarData& bar) {
  print(line("historicalData", {{"reqId", reqId}, {"bar", bar}}));
}

void JsonWrapper::historicalDataEnd(int reqId, const std::string& startDateStr,
                                    const std::string& endDateStr) {
  print(line("historicalDataEnd",
             {{"reqId", reqId}, {"startDateStr", startDateStr}, {"endDateStr", endDateStr}}));
}

// Has the same fields as historicalData, so only "cb" tells an update from a bar of the first
// download.
void JsonWrapper::historicalDataUpdate(TickerId reqId, const BarData& bar) {
  print(line("historicalDataUpdate", {{"reqId", reqId}, {"bar", bar}}));
}

// The prices print as numbers, but volume and wap are decimals and print as strings.
void JsonWrapper::realtimeBar(TickerId reqId, long time, double open, double high, double low,
                              double close, Decimal volume, Decimal wap, int count) {
  print(line("realtimeBar", {{"reqId", reqId},
                             {"time", time},
                             {"open", open},
                             {"high", high},
                             {"low", low},
                             {"close", close},
                             {"volume", volume},
                             {"wap", wap},
                             {"count", count}}));
}

// The line is printed before ready_ is set, so it is handed to the output before a thread in
// wait_ready can go on and act on it. Printing also stays outside the lock, so slow output does
// not hold up the other users of the mutex. A repeated call prints again and leaves ready_ true.
void JsonWrapper::nextValidId(OrderId orderId) {
  print(line("nextValidId", {{"orderId", orderId}}));
  {
    std::lock_guard lock(mu_);
    ready_ = true;
  }
  changed_.notify_all();
}

void JsonWrapper::currentTime(long time) {
  print(line("currentTime", {{"time", time}}));
}

// id is printed as "reqId". advancedOrderRejectJson stays a string with its quotes escaped, so a
// reader has to parse it a second time. An error changes none of the flags and ends no wait.
void JsonWrapper::error(int id, long long errorTime, int errorCode, const std::string& errorString,
                        const std::string& advancedOrderRejectJson) {
  print(line("error", {{"reqId", id},
                       {"errorTime", errorTime},
                       {"errorCode", errorCode},
                       {"errorString", errorString},
                       {"advancedOrderRejectJson", advancedOrderRejectJson}}));
}

// Here the flag is set before the line is printed, so closed_by_peer() is already true when the
// line appears. Neither waiting method tests this flag: a thread woken here goes back to sleep
// until its own condition holds, and mark_loop_ended is what releases both.
void JsonWrapper::connectionClosed() {
  {
    std::lock_guard lock(mu_);
    closed_by_peer_ = true;
  }
  print(line("connectionClosed"));
  changed_.notify_all();
}

}  // namespace tws::tools
