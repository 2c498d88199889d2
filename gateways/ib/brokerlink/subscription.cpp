// Subscription (the pass itself: subscription_pass.h), unsubscription and TWS's refusals
// of requests, which end the waits of the pass and of the framework's own requests.
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/subscription_pass.h"
#include "gateways/ib/brokerlink/supervisor.h"
#include "tws/records/tick_type.h"
#include "velkor_trader/console.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

namespace {

// The kinds of request the gateway waits on an answer for.
enum RequestKind : unsigned {
  kContractDetails = 1,
  kMarketData = 2,
  kHistoricalBars = 4,
  kRealtimeBars = 8,
  kAnyRequest = 15,
};

// TWS's error codes that end a request of the given kinds at TWS: nothing more comes for
// it, so a wait for its answer would only sit out its time. Reports that leave the request
// alive are not here and end no wait: 10167 (delayed data is shown instead), 10091 (part
// of the data needs a subscription, the rest streams), the 21xx farm and connection notices.
struct EndingError {
  int code;
  unsigned kinds;
};
constexpr EndingError kEndingErrors[] = {
    {162, kHistoricalBars},                                  // historical data service error
    {200, kAnyRequest},                                      // no security definition found
    {321, kAnyRequest},                                      // error validating request
    {322, kAnyRequest},                                      // error processing request
    {354, kMarketData | kRealtimeBars},                      // market data not subscribed
    {366, kHistoricalBars},                                  // no historical data query found
    {420, kRealtimeBars},                                    // invalid real-time query
    {101, kMarketData},                                      // max number of tickers reached
    {10089, kMarketData | kRealtimeBars},                    // needs an API data subscription
    {10090, kMarketData},                                    // part not subscribed, no delayed data
    {10168, kMarketData},                                    // not subscribed, delayed not enabled
    {10186, kMarketData},                                    // not subscribed, delayed unavailable
    {10197, kMarketData | kHistoricalBars | kRealtimeBars},  // competing live session
    {10225, kMarketData | kRealtimeBars},                    // bust event: subscription ended
};

// TWS's error codes that refuse an order: the order is dead at TWS, so a placement waiting
// for its permanent id ends at once. Reports that carry the order's id while it stays live
// are not here and end nothing: 10349 (TIF set by preset), 399 (will not be placed until
// the open), 404 (shares to short held), 2109 (outside regular hours ignored), 10148 (a
// cancel came too late: the order filled), 161 and 136 (a cancel refused).
constexpr int kOrderRefusals[] = {
    103,    // duplicate order id
    104,    // cannot modify a filled order
    105,    // the modification does not match the order
    106,    // cannot transmit order id
    107,    // cannot transmit an incomplete order
    109,    // price out of the percentage range
    110,    // price does not conform to the minimum price variation
    111,    // TIF and order type incompatible
    116,    // cannot trade on this exchange
    135,    // order id not found
    200,    // no security definition found
    201,    // order rejected
    202,    // order cancelled, when TWS gives a reason
    203,    // security not available or allowed for this account
    321,    // error validating the request
    383,    // size exceeds the maximum
    387,    // order type not supported
    388,    // size below the minimum
    392,    // contract expired
    434,    // order size cannot be zero
    10006,  // missing parent order
    10147,  // order id to cancel not found
};

bool refuses_order(int errorCode, const std::string& errorString) {
  if (std::find(std::begin(kOrderRefusals), std::end(kOrderRefusals), errorCode) ==
      std::end(kOrderRefusals)) {
    return false;
  }
  // "Order Canceled - reason:" with nothing after it is TWS confirming our own cancel.
  if (errorCode == 202) {
    const auto at = errorString.find("reason:");
    if (at == std::string::npos) return false;
    return errorString.find_first_not_of(" \t", at + 7) != std::string::npos;
  }
  return true;
}

// TWS's answer to a history request whose window holds no bar (a closed market, a new
// listing): the download is complete and empty, not refused.
bool no_history(int errorCode, const std::string& errorString) {
  return errorCode == 162 && errorString.find("HMDS query returned no data") != std::string::npos;
}

unsigned ending_kinds(int errorCode) {
  for (const auto& e : kEndingErrors) {
    if (e.code == errorCode) return e.kinds;
  }
  return 0;
}

}  // namespace

void BrokerLink::subscribe() {
  // Each distinct security once: a repeated one would open a second stream whose first
  // id no table keeps, so nothing could ever cancel it.
  SubscriptionPlan plan;
  for (const Security& security : contracts_.securities()) {
    plan.items.push_back({security, SubscriptionPlan::kAll});
  }
  plan.sequential = setup().sequential_subscription;
  plan.stop = [this] { return setup().stop && setup().stop(); };
  const auto cut_short = [&] {
    return velkor_trader::Error(fmt("Subscribing ", plan.items.size(),
                                    " securities was cut short: the host was asked to stop"));
  };
  for (int round = 1;; ++round) {
    try {
      if (!run_subscription_pass(*this, plan)) throw cut_short();
      return;
    } catch (const velkor_trader::ConnectionError& e) {
      if (api->isConnected() || closed_) throw;
      if (!supervisor_) {
        throw velkor_trader::ConnectionError(fmt("TWS connection lost while subscribing ",
                                                 plan.items.size(), " securities: ", e.what()));
      }
      // With reconnect on, the pass rides the reset out: once reconnected, it runs again
      // under new ids (what it already stored, the contract details, it keeps).
      if (!supervisor_->ride_out(timeouts().ib_wait, plan.stop)) {
        if (plan.stop()) throw cut_short();
        throw velkor_trader::ConnectionError(
            fmt("TWS connection lost while subscribing ", plan.items.size(),
                " securities and not back within ", seconds_text(timeouts().ib_wait),
                " s: ", e.what()));
      }
      forget_streams();
      say(fmt("Subscribing again after the reconnection (round ", round + 1, ")"));
    }
  }
}

void BrokerLink::forget_streams() {
  market_data_.forget_all();
  for (const Security& security : market_data_.securities()) bars_.forget_requests(security);
}

void BrokerLink::unsubscribe() {
  // One market-data request serves the quote and the order book.
  market_data_.cancel_all();
  for (const Security& security : market_data_.securities()) {
    // Each open bar request once, with the cancel of its kind.
    const auto open = bars_.close_requests(security);
    for (long id : open.realtime) api->cancelRealTimeBars(id);
    for (long id : open.historical) api->cancelHistoricalData(id);
  }
}

void BrokerLink::on_request_error(int reqId, int errorCode, const std::string& errorString) {
  if (refuses_order(errorCode, errorString) && trading_.on_refusal(reqId, errorCode, errorString)) {
    return;
  }
  const unsigned kinds = ending_kinds(errorCode);
  if (kinds == 0) return;
  // Only a request still current for its entry: a refusal of one that was replaced must
  // not end the wait of its successor. The refusal is recorded before the event is set,
  // so the woken wait finds it.
  const auto record = [&] {
    std::lock_guard lock(refusals_mutex_);
    refusals_.insert_or_assign(reqId, Refusal{errorCode, errorString});
  };
  if (kinds & kContractDetails) {
    if (contracts_.on_refusal(reqId, record)) return;
  }
  if (kinds & kMarketData) {
    // Ended at TWS: the id is dropped, so nothing asks it again or cancels it at close.
    if (market_data_.on_refusal(reqId, record)) return;
  }
  // Ended at TWS: a history is no longer open, so nothing cancels it later (a 162 that
  // says the window holds no bar ends it as a complete, empty download); a stream loses its
  // id, so neither the farm check nor close() touches it again.
  if (kinds & kHistoricalBars) {
    const auto keep = [&] {
      if (!no_history(errorCode, errorString)) record();
    };
    if (bars_.on_history_refusal(reqId, keep)) return;
  }
  if (kinds & kRealtimeBars) bars_.on_stream_refusal(reqId, record);
}

std::optional<Refusal> BrokerLink::refusal_of(long reqId) const {
  std::lock_guard lock(refusals_mutex_);
  const auto it = refusals_.find(reqId);
  if (it == refusals_.end()) return std::nullopt;
  return it->second;
}

// One console line for the first callback of an id that matches no request; later ones
// for the same id are dropped quietly, so stray streams cannot flood the console.
void BrokerLink::report_unmatched_request(const char* callback, long reqId) {
  if (unmatched_reported_.size() >= kMaxUnmatchedReported ||
      !unmatched_reported_.insert(reqId).second) {
    return;
  }
  say(fmt("[", reqId, "]", callback, " for a request id that matches no security; ignored"));
}

void BrokerLink::forget_request_reports() {
  unmatched_reported_.clear();
  std::lock_guard lock(refusals_mutex_);
  refusals_.clear();
}

}  // namespace brokerlink
