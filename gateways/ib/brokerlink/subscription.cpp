// Subscription pass, unsubscription and TWS's refusals of requests. The pass runs on
// the constructing thread, one step at a time for every security (or security after
// security, when so set up), waiting on the events of that step's requests; the callbacks
// here only store what TWS sent and set those events.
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

unsigned ending_kinds(int errorCode) {
  for (const auto& e : kEndingErrors) {
    if (e.code == errorCode) return e.kinds;
  }
  return 0;
}

using Clock = std::chrono::steady_clock;

// IB keeps at most this many historical requests open on a connection; it refuses more.
constexpr std::size_t kMaxOpenHistorical = 50;

// The steps in the order the overlapped pass takes them (and its progress line shows them).
enum Step : std::size_t { kDetailsStep, kHistStep, kRealtimeStep, kMarketDataStep, kSteps };
constexpr const char* kStepNames[kSteps] = {"contract details", "hist bars", "realtime bars",
                                            "market data"};
// What a wait of the step waits for, as a lost connection names it.
constexpr const char* kWaitNames[kSteps] = {"contract details", "historical bars", "realtime bars",
                                            "market data"};

// A refusal that says a per-connection ceiling of IB is reached, named so the user knows
// what to change; empty for any other refusal.
std::string limit_note(const Refusal& refusal) {
  if (refusal.code == 101) {
    return ": over IB's limit of market-data lines per connection (100 unless the account's "
           "quota is larger)";
  }
  if (refusal.code == 420 && refusal.message.find("Max number") != std::string::npos) {
    return ": over IB's limit of realtime-bar streams per connection (50)";
  }
  return {};
}

// Contract details answered but not stored: what TWS does when it throttles the requests.
constexpr const char* kDetailsBlocked =
    "Connection to IB server is probably blocked temporally due to requesting contract details "
    "too frequently.";

// Waiting at most this long on one event keeps every other answer noticed promptly.
constexpr std::chrono::milliseconds kPollSlice{5};

// The subscription pass. Each step sends its request for every security that may go on,
// as fast as the client's pacing lets it, and takes the answers as they come, each under
// its own time-out; the next step starts when every answer of this one is in (or timed
// out). Sequentially, the same steps run for one security at a time.
class SubscriptionPass {
 public:
  explicit SubscriptionPass(BrokerLink& gw)
      : gw_(gw),
        securities_(gw.contracts.ib_contractdetails.keys()),
        contracts_(securities_.size()),
        started_(Clock::now()) {
    if (gw.setup().progress) {
      progress_ = gw.setup().progress;
    } else if (!gw.setup().console) {
      in_place_ = velkor_trader::console_status_in_place();
      progress_ = [](std::string_view text, bool last) {
        if (last) {
          velkor_trader::console_status_end(text);
        } else {
          velkor_trader::console_status(text);
        }
      };
    }
    if (progress_ && !in_place_) progress_every_ = std::chrono::seconds(5);
  }

  void run() {
    try {
      steps();
    } catch (...) {
      // The status line must not outlive the pass (on a terminal it would be drawn again
      // under every later line).
      if (progress_) {
        progress_(fmt("Subscribing ", securities_.size(), " securities failed after ", elapsed()),
                  true);
      }
      throw;
    }
    if (progress_) {
      progress_(fmt("Subscribed ", securities_.size(), " securities in ", elapsed()), true);
    }
  }

 private:
  void steps() {
    gw_.api->reqMarketDataType(tws::MarketDataTypeEnum::REALTIME);
    const auto settled = Clock::now() + gw_.timeouts().settle;
    std::vector<std::size_t> all(securities_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    if (gw_.setup().sequential_subscription) {
      std::this_thread::sleep_until(settled);
      for (std::size_t i : all) {
        for (Step step : {kDetailsStep, kMarketDataStep, kHistStep, kRealtimeStep}) {
          run_step(step, {i}, 1);
        }
      }
    } else {
      // Only market data depends on the market-data type, so it comes last and the pause
      // that lets TWS take the type runs under the other steps, the wait for each stream's
      // first 5-second bar among them. History still seeds the live bars before their
      // stream starts.
      run_step(kDetailsStep, all, all.size());
      run_step(kHistStep, all, kMaxOpenHistorical);
      run_step(kRealtimeStep, all, all.size());
      std::this_thread::sleep_until(settled);
      run_step(kMarketDataStep, all, all.size());
    }
  }

  struct Open {
    std::size_t index;
    long reqId;
    const velkor_trader::Event* done;
    Clock::time_point deadline;
  };

  void run_step(Step step, const std::vector<std::size_t>& which, std::size_t max_open) {
    step_ = step;
    std::vector<Open> open;
    for (std::size_t i : which) {
      while (open.size() >= max_open) take_answers(open, true);
      if (auto sent = send(step, i)) {
        open.push_back(*sent);
      } else {
        ++done_[step];
      }
      take_answers(open, false);
      show_progress(false);
    }
    while (!open.empty()) take_answers(open, true);
    show_progress(true);
  }

  // Finishes every open request whose answer, refusal or time-out is in; with `block`,
  // waits until at least one is.
  void take_answers(std::vector<Open>& open, bool block) {
    while (true) {
      const auto now = Clock::now();
      bool any = false;
      for (std::size_t k = 0; k < open.size();) {
        const Open o = open[k];
        const bool set = o.done->is_set();
        if (!set && now < o.deadline) {
          ++k;
          continue;
        }
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
        WaitResult result{set, gw_.refusal_of(o.reqId)};
        if (result.refusal) result.answered = false;
        ++done_[step_];
        any = true;
        finish(step_, o, result);
      }
      if (any) show_progress(false);
      if (any || !block || open.empty()) return;
      if (!gw_.api->isConnected()) gw_.throw_connection_lost(what(step_, open.front().index));
      // The oldest request is the first to time out; a wait on it ends no later than that.
      const auto left = open.front().deadline - Clock::now();
      open.front().done->wait(
          std::clamp<Clock::duration>(left, Clock::duration::zero(), kPollSlice));
      show_progress(false);
    }
  }

  std::string what(Step step, std::size_t i) const {
    return fmt(kWaitNames[step], " of ", securities_[i].code);
  }

  // Sends security i's request of the step; empty when the step has nothing to ask.
  std::optional<Open> send(Step step, std::size_t i) {
    const Security& security = securities_[i];
    const auto deadline = [&] { return Clock::now() + gw_.timeouts().ib_wait; };
    switch (step) {
      case kDetailsStep: {
        if (gw_.contracts.has(security)) return std::nullopt;
        if (gw_.take_cached_contract_details(security)) return std::nullopt;
        const tws::Contract request = generate_ib_contract(security);
        auto& done = gw_.contracts.ib_contractdetails_done.at(security);
        done.clear();
        const long reqId = gw_.req_contract_details(request, security);
        return Open{i, reqId, &done, deadline()};
      }
      case kMarketDataStep: {
        auto& done = gw_.quotes.ib_quotes_done.at(security);
        done.clear();
        const long reqId = gw_.req_market_data(contract(i), security);
        return Open{i, reqId, &done, deadline()};
      }
      case kHistStep: {
        auto& done = gw_.bars.ib_hist_bars_done.at(gw_.bars.bar_interval, security);
        done.clear();
        const long reqId = gw_.req_hist_bars(contract(i), security, gw_.bars.bar_interval,
                                             static_cast<int>(gw_.num_of_min_bar), false);
        return Open{i, reqId, &done, deadline()};
      }
      case kRealtimeStep: {
        auto& done = gw_.bars.ib_bars_req_done.at(gw_.bars.bar_interval, security);
        done.clear();
        const long reqId = gw_.req_realtime_bars(contract(i), security, gw_.bars.bar_interval);
        return Open{i, reqId, &done, deadline()};
      }
      case kSteps:
        break;
    }
    return std::nullopt;
  }

  // From contract details on, every request carries the contract TWS resolved.
  const tws::Contract& contract(std::size_t i) {
    if (!contracts_[i]) {
      const auto details = gw_.contracts.stored(securities_[i]);
      if (!details) {
        throw velkor_trader::ConnectionError(kDetailsBlocked);
      }
      // Sizes of every stream are kept by the details' rule (fractions for a coin).
      gw_.learn_size_rule(securities_[i], *details);
      contracts_[i] = details->contract;
    }
    return *contracts_[i];
  }

  void finish(Step step, const Open& o, const WaitResult& result) {
    const Security& security = securities_[o.index];
    const std::string& code = security.code;
    const long reqId = o.reqId;
    switch (step) {
      case kDetailsStep:
        if (result.refusal) {
          throw velkor_trader::TimeoutError(
              fmt("TWS refused contract details: ", code, " ", refusal_text(*result.refusal)));
        }
        if (!result.answered) {
          throw velkor_trader::TimeoutError(fmt("Timed out waiting for contract details: ", code));
        }
        gw_.say(fmt("[", reqId, "]Obtained contract for ", code));
        if (auto details = gw_.contracts.stored(security)) {
          gw_.cache_contract_details(security, *details);
        } else {
          throw velkor_trader::ConnectionError(kDetailsBlocked);
        }
        return;
      case kMarketDataStep:
        if (result.answered) {
          gw_.say(fmt("[", reqId, "]Subscribed market data for ", code));
        } else if (result.refusal) {
          gw_.say(fmt("[", reqId, "]WARNING: TWS refused market data for ", code, " ",
                      refusal_text(*result.refusal), limit_note(*result.refusal)));
        } else {
          gw_.say(fmt("[", reqId, "]WARNING: Timed out waiting for market data for ", code,
                      " (market closed or no subscription?)"));
        }
        return;
      case kHistStep: {
        if (result.answered) {
          gw_.say(fmt("[", reqId, "]Subscribed hist bars for ", code));
        } else if (result.refusal) {
          gw_.say(fmt("[", reqId, "]WARNING: TWS refused hist bars for ", code, " ",
                      refusal_text(*result.refusal)));
        } else {
          gw_.say(fmt("[", reqId, "]WARNING: Timed out waiting for hist bars for ", code,
                      " (HMDS blocked / competing session / no subscription?)"));
        }
        const bool timed_out = !result.answered && !result.refusal;
        {
          // Whatever history arrived seeds the live sequence, complete or not.
          std::lock_guard lock(gw_.bars.mutex);
          gw_.bars.seed_live_bars(gw_.bars.bar_interval, security);
          if (timed_out && !gw_.setup().sequential_subscription) {
            // Still open at TWS, it would hold one of the few historical slots the rest of
            // the pass needs: it is cancelled, and what still comes for it is refused.
            gw_.bars.drop_history(gw_.bars.bar_interval, security);
          }
        }
        if (timed_out && !gw_.setup().sequential_subscription) gw_.api->cancelHistoricalData(reqId);
        return;
      }
      case kRealtimeStep:
        if (result.answered) {
          gw_.say(fmt("[", reqId, "]Subscribed realtime bars for ", code));
        } else if (result.refusal) {
          gw_.say(fmt("[", reqId, "]WARNING: TWS refused realtime bars for ", code, " ",
                      refusal_text(*result.refusal), limit_note(*result.refusal)));
        } else {
          gw_.say(fmt("[", reqId, "]WARNING: Timed out waiting for realtime bars for ", code,
                      " (market may be closed)"));
        }
        return;
      case kSteps:
        return;
    }
  }

  std::string elapsed() const {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    return fmt(ms / 1000, ".", ms % 1000 / 100, " s");
  }

  // "Subscribing 100 securities: contract details 100/100, market data 37/100, hist bars
  // 0/100, realtime bars 0/100 (4.2 s)"; at most ten a second in place, else one every few
  // seconds and one as each step ends.
  void show_progress(bool step_ended) {
    if (!progress_) return;
    const auto now = Clock::now();
    if (!step_ended && now - last_progress_ < progress_every_) return;
    last_progress_ = now;
    std::string text = fmt("Subscribing ", securities_.size(), " securities:");
    for (std::size_t s = 0; s < kSteps; ++s) {
      text += fmt(s ? ", " : " ", kStepNames[s], " ", done_[s], "/", securities_.size());
    }
    text += fmt(" (", elapsed(), ")");
    progress_(text, false);
  }

  BrokerLink& gw_;
  const std::vector<Security>& securities_;
  std::vector<std::optional<tws::Contract>> contracts_;
  Clock::time_point started_;
  Step step_ = kDetailsStep;
  std::size_t done_[kSteps] = {};
  std::function<void(std::string_view, bool)> progress_;
  bool in_place_ = false;
  Clock::duration progress_every_ = std::chrono::milliseconds(100);
  Clock::time_point last_progress_{};
};

}  // namespace

void BrokerLink::subscribe() {
  // Each distinct security once: a repeated one would open a second stream whose first
  // id no table keeps, so nothing could ever cancel it.
  SubscriptionPass(*this).run();
}

void BrokerLink::unsubscribe() {
  for (const Security& security : quotes.ib_quotes_reqid.keys()) {
    // One market-data request serves the quote and the order book.
    if (const auto id = quotes.ib_quotes_reqid.at(security)) api->cancelMktData(*id);

    // Each open bar request once, with the cancel of its kind: every id in ib_bars_reqid
    // is a realtime stream; a historical one is open until its end set the done event.
    std::set<long> realtime, historical;
    {
      std::lock_guard lock(bars.mutex);
      for (const auto& label : bars.ib_bars_reqid.labels()) {
        if (const auto id = bars.ib_bars_reqid.at(label, security)) realtime.insert(*id);
      }
      for (const auto& label : bars.ib_hist_bars_reqid.labels()) {
        const auto id = bars.ib_hist_bars_reqid.at(label, security);
        if (id && !bars.ib_hist_bars_done.at(label, security).is_set()) historical.insert(*id);
      }
    }
    for (long id : realtime) api->cancelRealTimeBars(id);
    for (long id : historical) api->cancelHistoricalData(id);
  }
}

void BrokerLink::on_request_error(int reqId, int errorCode, const std::string& errorString) {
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
    if (const auto security = contracts.ib_contractdetails_reqid.find_security(reqId)) {
      record();
      contracts.ib_contractdetails_done.at(*security).set();
      return;
    }
  }
  if (kinds & kMarketData) {
    if (const auto pos = quotes.ib_quotes_reqid.find_position(reqId)) {
      record();
      quotes.ib_quotes_done.value(*pos).set();
      return;
    }
  }
  std::lock_guard lock(bars.mutex);
  if (kinds & kHistoricalBars) {
    if (const auto entry = bars.ib_hist_bars_reqid.find(reqId)) {
      record();
      // Ended at TWS: no longer open, so nothing cancels it later.
      bars.ib_hist_bars_done.at(entry->label, entry->security).set();
      return;
    }
  }
  if (kinds & kRealtimeBars) {
    if (const auto entry = bars.ib_bars_reqid.find(reqId)) {
      record();
      bars.ib_bars_req_done.at(entry->label, entry->security).set();
    }
  }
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
