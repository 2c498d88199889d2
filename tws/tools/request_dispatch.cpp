/*
 * Turns one input line into one EClient call. dispatch_request_line parses the line, finds the
 * handler by the value of "req" and gives it an Args object over the parsed JSON. Each handler
 * reads its arguments through Args, calls finish to refuse leftovers, and only then calls the
 * client, so a line with a bad argument is refused whole and nothing is sent for it. Refusals are
 * std::invalid_argument, with a message that names the request or the argument where it can.
 */
#include "tws/tools/request_dispatch.h"

#include <climits>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

#include "tws/tools/record_json.h"

namespace tws::tools {
namespace {

// The arguments of one request line; remembers what the handler read so that leftovers
// (misspelt or foreign arguments) can be refused.
class Args {
 public:
  // Keeps a reference to j, which therefore has to outlive this object; req is there for error
  // messages.
  Args(const Json& j, std::string req) : j_(j), req_(std::move(req)) {}

  // Notes the name even when the argument is absent, which does no harm because finish goes
  // through the keys of the line. Returns nullptr only for an absent key: an explicit null is a
  // value, so it does not select the default but fails the type check that follows.
  const Json* find(const char* name) {
    used_.insert(name);
    auto it = j_.find(name);
    return it == j_.end() ? nullptr : &*it;
  }
  const Json& need(const char* name) {
    const Json* v = find(name);
    if (!v) throw std::invalid_argument(req_ + ": missing argument \"" + name + "\"");
    return *v;
  }

  // The type test comes first since get on a text or an object would throw the JSON library's own
  // exception instead. lo and hi are inclusive; with the int limits, 2147483648 is refused with
  // the same message as "abc" would be.
  long long integer(const char* name, const Json& v, long long lo, long long hi) {
    // An unsigned number past long long would read back negative (2^64-1 as -1).
    if (!v.is_number_integer() ||
        (v.is_number_unsigned() && v.get<unsigned long long>() > LLONG_MAX) ||
        v.get<long long>() < lo || v.get<long long>() > hi)
      throw std::invalid_argument(req_ + ": \"" + name + "\" must be an integer");
    return v.get<long long>();
  }
  int int_arg(const char* name) {
    return static_cast<int>(integer(name, need(name), std::numeric_limits<int>::min(),
                                    std::numeric_limits<int>::max()));
  }
  // The default applies just when the key is missing; a present value of the wrong type or range
  // still throws.
  int int_arg(const char* name, int fallback) {
    const Json* v = find(name);
    return v ? static_cast<int>(integer(name, *v, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()))
             : fallback;
  }
  long long long_arg(const char* name) {
    return integer(name, need(name), std::numeric_limits<long long>::min(),
                   std::numeric_limits<long long>::max());
  }
  // Takes true, false, 1 and 0; any other number or a text throws, as for booleans inside records.
  bool bool_value(const char* name, const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer() && (v.get<long long>() == 0 || v.get<long long>() == 1))
      return v.get<long long>() == 1;
    throw std::invalid_argument(req_ + ": \"" + name + "\" must be true or false");
  }
  bool bool_arg(const char* name) { return bool_value(name, need(name)); }
  bool bool_arg(const char* name, bool fallback) {
    const Json* v = find(name);
    return v ? bool_value(name, *v) : fallback;
  }
  // A flag the API takes as an int (useRTH of historical data): true/false or 0/1.
  int flag_arg(const char* name) { return bool_arg(name) ? 1 : 0; }
  std::string text_value(const char* name, const Json& v) {
    if (!v.is_string()) throw std::invalid_argument(req_ + ": \"" + name + "\" must be a string");
    return v.get<std::string>();
  }
  std::string text_arg(const char* name) { return text_value(name, need(name)); }
  std::string text_arg(const char* name, const std::string& fallback) {
    const Json* v = find(name);
    return v ? text_value(name, *v) : fallback;
  }
  TagValueList tags_arg(const char* name) {
    const Json* v = find(name);
    return v ? tag_values_from_json(*v, name) : TagValueList{};
  }
  // The key is required by every handler that calls this, but {} passes and gives a default
  // Contract.
  Contract contract_arg() { return contract_from_json(need("contract")); }

  // Refuses arguments no handler step asked for; call before sending.
  void finish() const {
    // "req" is exempt because the dispatcher has already used it. Without this loop a misspelt
    // optional argument would be dropped unseen: "snapshots": true on reqMktData would send the
    // request with snapshot false.
    for (const auto& item : j_.items()) {
      if (item.key() != "req" && !used_.count(item.key()))
        throw std::invalid_argument(req_ + ": unknown argument \"" + item.key() + "\"");
    }
  }

 private:
  const Json& j_;
  std::string req_;
  std::set<std::string> used_;
};

using Handler = std::function<void(EClient&, Args&)>;

// The handlers of requests that take nothing, or nothing but their request id.
template <void (EClient::*Send)()>
void no_args(EClient& c, Args& a) {
  // No argument was read, so any key other than "req" is refused here.
  a.finish();
  (c.*Send)();
}
template <void (EClient::*Send)(int)>
void by_int_id(EClient& c, Args& a) {
  // The template parameter fixes the client method at compile time; its signature decides between
  // this helper and by_ticker_id, as a pointer to a method taking another id type does not
  // convert.
  const int id = a.int_arg("reqId");
  a.finish();
  (c.*Send)(id);
}
template <void (EClient::*Send)(TickerId)>
void by_ticker_id(EClient& c, Args& a) {
  const auto id = a.long_arg("reqId");
  a.finish();
  (c.*Send)(static_cast<TickerId>(id));
}

// The table is built on the first call and shared after that. It is a vector, searched from the
// front, and keeps the order written here, which is also the order request_names reports. A
// handler follows one pattern: read all arguments, finish, send. An argument read after finish
// would be refused as unknown whenever a line gave it.
const std::vector<std::pair<std::string, Handler>>& handlers() {
  static const std::vector<std::pair<std::string, Handler>> table = {
      {"reqIds",
       [](EClient& c, Args& a) {
         // A bare {"req": "reqIds"} is enough: numIds falls back to 1.
         const int n = a.int_arg("numIds", 1);
         a.finish();
         c.reqIds(n);
       }},
      {"reqCurrentTime", no_args<&EClient::reqCurrentTime>},
      {"reqMarketDataType",
       [](EClient& c, Args& a) {
         const int t = a.int_arg("marketDataType");
         a.finish();
         c.reqMarketDataType(t);
       }},
      {"reqContractDetails",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const Contract k = a.contract_arg();
         a.finish();
         c.reqContractDetails(id, k);
       }},
      {"reqMktData",
       [](EClient& c, Args& a) {
         const auto id = a.long_arg("reqId");
         const Contract k = a.contract_arg();
         // Everything from here on is optional; only reqId and contract must be given.
         const auto ticks = a.text_arg("genericTickList", "");
         const bool snapshot = a.bool_arg("snapshot", false);
         const bool regulatory = a.bool_arg("regulatorySnapshot", false);
         const auto options = a.tags_arg("mktDataOptions");
         a.finish();
         c.reqMktData(static_cast<TickerId>(id), k, ticks, snapshot, regulatory, options);
       }},
      {"cancelMktData", by_ticker_id<&EClient::cancelMktData>},
      {"reqRealTimeBars",
       [](EClient& c, Args& a) {
         const auto id = a.long_arg("reqId");
         const Contract k = a.contract_arg();
         const int bar_size = a.int_arg("barSize", 5);
         // whatToShow and useRTH have no default, unlike barSize, so leaving them out is an error
         // and not a silent choice.
         const auto what = a.text_arg("whatToShow");
         const bool rth = a.bool_arg("useRTH");
         const auto options = a.tags_arg("realTimeBarsOptions");
         a.finish();
         c.reqRealTimeBars(static_cast<TickerId>(id), k, bar_size, what, rth, options);
       }},
      {"cancelRealTimeBars", by_ticker_id<&EClient::cancelRealTimeBars>},
      {"reqHistoricalData",
       [](EClient& c, Args& a) {
         const auto id = a.long_arg("reqId");
         const Contract k = a.contract_arg();
         // An absent endDateTime goes to the client as an empty text, the same as writing "" on
         // the line.
         const auto end = a.text_arg("endDateTime", "");
         const auto duration = a.text_arg("durationStr");
         const auto bar_size = a.text_arg("barSizeSetting");
         const auto what = a.text_arg("whatToShow");
         const int rth = a.flag_arg("useRTH");
         const int format = a.int_arg("formatDate", 1);
         const bool keep = a.bool_arg("keepUpToDate", false);
         const auto options = a.tags_arg("chartOptions");
         a.finish();
         c.reqHistoricalData(static_cast<TickerId>(id), k, end, duration, bar_size, what, rth,
                             format, keep, options);
       }},
      {"cancelHistoricalData", by_ticker_id<&EClient::cancelHistoricalData>},
      {"reqHistoricalTicks",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const Contract k = a.contract_arg();
         const auto start = a.text_arg("startDateTime", "");
         const auto end = a.text_arg("endDateTime", "");
         const int count = a.int_arg("numberOfTicks");
         const auto what = a.text_arg("whatToShow");
         // Keys are matched by exact case: here it is useRth, while reqHistoricalData uses useRTH.
         // With the wrong one the line fails with a missing argument "useRth".
         const int rth = a.flag_arg("useRth");
         const bool ignore_size = a.bool_arg("ignoreSize", false);
         const auto options = a.tags_arg("miscOptions");
         a.finish();
         c.reqHistoricalTicks(id, k, start, end, count, what, rth, ignore_size, options);
       }},
      {"reqHistogramData",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const Contract k = a.contract_arg();
         const bool rth = a.bool_arg("useRTH");
         const auto period = a.text_arg("timePeriod");
         a.finish();
         c.reqHistogramData(id, k, rth, period);
       }},
      {"cancelHistogramData", by_int_id<&EClient::cancelHistogramData>},
      {"placeOrder",
       [](EClient& c, Args& a) {
         // This id is the one handed to placeOrder; an orderId key inside the order object fills
         // the record's own member and is not compared with it here.
         const auto id = a.long_arg("orderId");
         const Contract k = a.contract_arg();
         const Order o = order_from_json(a.need("order"));
         a.finish();
         c.placeOrder(static_cast<OrderId>(id), k, o);
       }},
      {"cancelOrder",
       [](EClient& c, Args& a) {
         const auto id = a.long_arg("orderId");
         // find, not need: without the key a default OrderCancel is sent. When it is given, its
         // fields are checked like those of any record.
         const Json* oc = a.find("orderCancel");
         const OrderCancel cancel = oc ? order_cancel_from_json(*oc) : OrderCancel{};
         a.finish();
         c.cancelOrder(static_cast<OrderId>(id), cancel);
       }},
      {"reqOpenOrders", no_args<&EClient::reqOpenOrders>},
      {"reqAllOpenOrders", no_args<&EClient::reqAllOpenOrders>},
      {"reqAutoOpenOrders",
       [](EClient& c, Args& a) {
         const bool bind = a.bool_arg("bAutoBind");
         a.finish();
         c.reqAutoOpenOrders(bind);
       }},
      {"reqCompletedOrders",
       [](EClient& c, Args& a) {
         const bool api_only = a.bool_arg("apiOnly", false);
         a.finish();
         c.reqCompletedOrders(api_only);
       }},
      {"reqExecutions",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const Json* f = a.find("filter");
         const ExecutionFilter filter = f ? execution_filter_from_json(*f) : ExecutionFilter{};
         a.finish();
         c.reqExecutions(id, filter);
       }},
      {"reqAccountUpdates",
       [](EClient& c, Args& a) {
         const bool subscribe = a.bool_arg("subscribe");
         const auto account = a.text_arg("acctCode", "");
         a.finish();
         c.reqAccountUpdates(subscribe, account);
       }},
      {"reqAccountSummary",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const auto group = a.text_arg("groupName");
         const auto tags = a.text_arg("tags");
         a.finish();
         c.reqAccountSummary(id, group, tags);
       }},
      {"cancelAccountSummary", by_int_id<&EClient::cancelAccountSummary>},
      {"reqPositions", no_args<&EClient::reqPositions>},
      {"cancelPositions", no_args<&EClient::cancelPositions>},
      {"reqAccountUpdatesMulti",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const auto account = a.text_arg("account", "");
         const auto model = a.text_arg("modelCode", "");
         const bool ledger = a.bool_arg("ledgerAndNLV", false);
         a.finish();
         c.reqAccountUpdatesMulti(id, account, model, ledger);
       }},
      {"cancelAccountUpdatesMulti", by_int_id<&EClient::cancelAccountUpdatesMulti>},
      {"reqPnL",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const auto account = a.text_arg("account");
         const auto model = a.text_arg("modelCode", "");
         a.finish();
         c.reqPnL(id, account, model);
       }},
      {"cancelPnL", by_int_id<&EClient::cancelPnL>},
      {"reqPnLSingle",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const auto account = a.text_arg("account");
         const auto model = a.text_arg("modelCode", "");
         // Required here, whereas modelCode may be left out and is sent empty.
         const int con_id = a.int_arg("conId");
         a.finish();
         c.reqPnLSingle(id, account, model, con_id);
       }},
      {"cancelPnLSingle", by_int_id<&EClient::cancelPnLSingle>},
      {"reqMktDepth",
       [](EClient& c, Args& a) {
         const auto id = a.long_arg("reqId");
         const Contract k = a.contract_arg();
         const int rows = a.int_arg("numRows");
         const bool smart = a.bool_arg("isSmartDepth", false);
         const auto options = a.tags_arg("mktDepthOptions");
         a.finish();
         c.reqMktDepth(static_cast<TickerId>(id), k, rows, smart, options);
       }},
      {"cancelMktDepth",
       [](EClient& c, Args& a) {
         const auto id = a.long_arg("reqId");
         // Nothing is remembered from the reqMktDepth line, so a cancel for a smart depth request
         // has to state isSmartDepth again; left out, it is sent as false.
         const bool smart = a.bool_arg("isSmartDepth", false);
         a.finish();
         c.cancelMktDepth(static_cast<TickerId>(id), smart);
       }},
      {"reqTickByTickData",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const Contract k = a.contract_arg();
         const auto type = a.text_arg("tickType");
         const int ticks = a.int_arg("numberOfTicks", 0);
         const bool ignore = a.bool_arg("ignoreSize", false);
         a.finish();
         c.reqTickByTickData(id, k, type, ticks, ignore);
       }},
      {"cancelTickByTickData", by_int_id<&EClient::cancelTickByTickData>},
      {"reqHeadTimestamp",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const Contract k = a.contract_arg();
         const auto what = a.text_arg("whatToShow");
         const int rth = a.flag_arg("useRTH");
         const int format = a.int_arg("formatDate", 1);
         a.finish();
         c.reqHeadTimestamp(id, k, what, rth, format);
       }},
      {"reqSecDefOptParams",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         const auto symbol = a.text_arg("underlyingSymbol");
         // Optional with an empty default; the other four arguments are required.
         const auto exchange = a.text_arg("futFopExchange", "");
         const auto type = a.text_arg("underlyingSecType");
         const int con_id = a.int_arg("underlyingConId");
         a.finish();
         c.reqSecDefOptParams(id, symbol, exchange, type, con_id);
       }},
      {"reqUserInfo", by_int_id<&EClient::reqUserInfo>},
      {"reqScannerParameters", no_args<&EClient::reqScannerParameters>},
      {"reqScannerSubscription",
       [](EClient& c, Args& a) {
         const int id = a.int_arg("reqId");
         // The subscription record must be present, if only as {}; the two option lists may be
         // left out and are then empty.
         const ScannerSubscription sub = scanner_subscription_from_json(a.need("subscription"));
         const auto options = a.tags_arg("scannerSubscriptionOptions");
         const auto filters = a.tags_arg("scannerSubscriptionFilterOptions");
         a.finish();
         c.reqScannerSubscription(id, sub, options, filters);
       }},
      {"cancelScannerSubscription", by_int_id<&EClient::cancelScannerSubscription>},
  };
  return table;
}

}  // namespace

// Runs one request line. The refusals made here and in the record readers are
// std::invalid_argument, so a caller can catch one type to report them and go on; what the client
// method throws passes through unchanged.
void dispatch_request_line(EClient& client, std::string_view line) {
  // The JSON reader takes a NUL byte for the end of its input and would run the line's start
  // as if nothing followed.
  if (const std::size_t nul = line.find('\0'); nul != std::string_view::npos) {
    // Positions are counted from 1: a NUL as the very first byte is reported as byte 1.
    throw std::invalid_argument("not JSON: the line holds a NUL byte at byte " +
                                std::to_string(nul + 1));
  }
  Json j;
  try {
    // An empty line is refused here as well, since no JSON value can be read from it.
    j = Json::parse(line);
  } catch (const Json::exception& e) {  // a number too large for a double is out_of_range
    throw std::invalid_argument(std::string("not JSON: ") + e.what());
  }
  if (!j.is_object()) throw std::invalid_argument("a request line must be a JSON object");
  const auto req = j.find("req");
  if (req == j.end() || !req->is_string())
    throw std::invalid_argument("a request line needs \"req\": the request's name");
  const std::string name = req->get<std::string>();
  for (const auto& [known, handler] : handlers()) {
    if (known == name) {
      // args borrows j and collects the names read for this line alone, so each line gets a new
      // one.
      Args args(j, name);
      handler(client, args);
      return;
    }
  }
  // Reached when no row matched. The message lists the known names, separated by commas, so that a
  // misspelt request can be corrected from the error alone.
  std::string known;
  for (const auto& n : request_names()) known += (known.empty() ? "" : ", ") + n;
  throw std::invalid_argument("unknown request \"" + name + "\" (known: " + known + ")");
}

// Copies the names out of the handler table, so the list cannot drift from what
// dispatch_request_line accepts.
std::vector<std::string> request_names() {
  std::vector<std::string> names;
  for (const auto& [name, handler] : handlers()) names.push_back(name);
  return names;
}

}  // namespace tws::tools
