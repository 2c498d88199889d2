// Subscription pass, unsubscription, contract details and their cache. The pass runs on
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
#include "gateways/ib/brokerlink/contract_cache.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/market_data_state.h"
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

std::optional<tws::ContractDetails> stored_details(const BrokerLink& gw, const Security& security) {
  std::lock_guard lock(gw.contracts_mutex);
  return gw.ib_contractdetails.at(security);
}

// Whether a record is stored, without copying it.
bool has_details(const BrokerLink& gw, const Security& security) {
  std::lock_guard lock(gw.contracts_mutex);
  return gw.ib_contractdetails.at(security).has_value();
}

// The four mapped fields; empty when the security has no mapping (its rules fail).
std::optional<MarketDataState::MatchKey> match_key(const Security& security) {
  try {
    return MarketDataState::MatchKey{get_ib_symbol(security), get_ib_security_type(security),
                                     get_ib_exchange(security), get_ib_currency(security)};
  } catch (const velkor_trader::ValueError&) {
    return std::nullopt;
  }
}

// Whether TWS's record describes the security: the four mapped fields agree and, for a
// dated future, the expiry. TWS answers a future asked for by its month ("202703") with
// the last trade date ("20270319") and keeps the month in contractMonth; either agrees.
bool describes(const MarketDataState::MatchKey& key, const Security& security,
               const tws::ContractDetails& details) {
  const tws::Contract& c = details.contract;
  if (key.symbol != c.symbol || key.sec_type != c.secType || key.exchange != c.exchange ||
      key.currency != c.currency) {
    return false;
  }
  return security.kind != velkor_trader::SecurityKind::Futures || security.expiry_date.empty() ||
         c.lastTradeDateOrContractMonth == security.expiry_date ||
         details.contractMonth == security.expiry_date;
}

void compute_match_keys(BrokerLink& gw) {
  auto& md = *gw.market_data;
  for (const auto& security : gw.ib_contractdetails.keys()) {
    md.match_keys.push_back(match_key(security));
  }
  md.match_keys_ready = true;
}

// The expiry a security's cache file is named by: a dated future's, else none.
std::string cache_expiry(const Security& security) {
  return security.kind == velkor_trader::SecurityKind::Futures ? security.expiry_date
                                                               : std::string();
}

// A cached record to use for the security: its own file, or for a dated future the file
// of its code alone that caches of earlier versions wrote for every expiry. A record there
// that does not describe this security is fetched again rather than taken for it.
std::optional<tws::ContractDetails> cached_details(BrokerLink& gw, const Security& security) {
  const std::string expiry = cache_expiry(security);
  std::optional<tws::ContractDetails> cached;
  if (!expiry.empty()) cached = load_contract_details(gw.setup().cache_dir, security.code, expiry);
  if (!cached) cached = load_contract_details(gw.setup().cache_dir, security.code);
  if (!cached) return cached;
  const auto key = match_key(security);
  if (!key || describes(*key, security, *cached)) return cached;
  gw.say(fmt("Cached contract details of ", security.code, " are those of ",
             cached->contract.localSymbol, " (conId ", cached->contract.conId, "), not of ",
             security, "; fetching them again"));
  return std::nullopt;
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
        securities_(gw.ib_contractdetails.keys()),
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
        if (has_details(gw_, security)) return std::nullopt;
        if (auto cached = cached_details(gw_, security)) {
          std::lock_guard lock(gw_.contracts_mutex);
          gw_.ib_contractdetails.at(security) = std::move(*cached);
          return std::nullopt;
        }
        const tws::Contract request = generate_ib_contract(security);
        auto& done = gw_.ib_contractdetails_done.at(security);
        done.clear();
        const long reqId = gw_.req_contract_details(request, security);
        return Open{i, reqId, &done, deadline()};
      }
      case kMarketDataStep: {
        auto& done = gw_.ib_quotes_done.at(security);
        done.clear();
        const long reqId = gw_.req_market_data(contract(i), security);
        return Open{i, reqId, &done, deadline()};
      }
      case kHistStep: {
        auto& done = gw_.ib_hist_bars_done.at(gw_.bar_interval, security);
        done.clear();
        const long reqId = gw_.req_hist_bars(contract(i), security, gw_.bar_interval,
                                             static_cast<int>(gw_.num_of_min_bar), false);
        return Open{i, reqId, &done, deadline()};
      }
      case kRealtimeStep: {
        auto& done = gw_.ib_bars_req_done.at(gw_.bar_interval, security);
        done.clear();
        const long reqId = gw_.req_realtime_bars(contract(i), security, gw_.bar_interval);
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
      if (!has_details(gw_, securities_[i])) {
        throw velkor_trader::ConnectionError(
            "Connection to IB server is probably blocked temporally due to requesting contract "
            "details too frequently.");
      }
      // Sizes of every stream are kept by the details' rule (fractions for a coin).
      gw_.learn_size_rule(securities_[i], *stored_details(gw_, securities_[i]));
      contracts_[i] = gw_.get_ib_contract_from_security(securities_[i]);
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
        if (auto details = stored_details(gw_, security)) {
          store_contract_details(gw_.setup().cache_dir, code, *details, cache_expiry(security));
        } else {
          throw velkor_trader::ConnectionError(
              "Connection to IB server is probably blocked temporally due to requesting "
              "contract details too frequently.");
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
          std::lock_guard lock(gw_.bars_mutex);
          gw_.seed_live_bars(gw_.bar_interval, security);
          if (timed_out && !gw_.setup().sequential_subscription) {
            // Still open at TWS, it would hold one of the few historical slots the rest of
            // the pass needs: it is cancelled, and what still comes for it is refused.
            gw_.hist_bars_requests.erase(reqId);
            gw_.hist_bars_end.erase(reqId);
            gw_.ib_hist_bars_reqid.at(gw_.bar_interval, security).reset();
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
  for (const Security& security : ib_quotes_reqid.keys()) {
    // One market-data request serves the quote and the order book.
    if (const auto& id = ib_quotes_reqid.at(security)) api->cancelMktData(*id);

    // Each open bar request once, with the cancel of its kind: every id in ib_bars_reqid
    // is a realtime stream; a historical one is open until its end set the done event.
    std::set<long> realtime, historical;
    {
      std::lock_guard lock(bars_mutex);
      for (const auto& [label, table] : ib_bars_reqid) {
        if (const auto& id = table.at(security)) realtime.insert(*id);
      }
      for (const auto& [label, table] : ib_hist_bars_reqid) {
        const auto& id = table.at(security);
        if (id && !ib_hist_bars_done.at(label, security).is_set()) historical.insert(*id);
      }
    }
    for (long id : realtime) api->cancelRealTimeBars(id);
    for (long id : historical) api->cancelHistoricalData(id);
  }
}

long BrokerLink::req_contract_details(const tws::Contract& ib_contract, const Security& security) {
  const long reqId = gen_valid_id();
  auto& stored = ib_contractdetails_reqid.at(security);
  const auto previous = stored;
  stored = reqId;
  contractdetails_requests.assign(previous, reqId, {"", security});
  api->reqContractDetails(static_cast<int>(reqId), ib_contract);
  return reqId;
}

std::optional<Security> BrokerLink::get_security(std::string_view code) const {
  for (const auto& security : securities) {
    if (security.code == code) return security;
  }
  return std::nullopt;
}

std::optional<Security> BrokerLink::get_security_from_ib_contractdetails_reqid(long reqId) const {
  return contractdetails_requests.find_security(reqId);
}

void BrokerLink::on_contract_details(int reqId, const tws::ContractDetails& contractDetails) {
  if (!contractdetails_requests.find_security(reqId)) {
    return report_unmatched_request(*this, "contractDetails", reqId);
  }
  if (!market_data->match_keys_ready) compute_match_keys(*this);
  // Matched by the mapping rules, not by the id: the first security still without a record
  // that the contract describes.
  std::lock_guard lock(contracts_mutex);
  for (std::size_t i = 0; i < ib_contractdetails.size(); ++i) {
    if (ib_contractdetails.value(i)) continue;
    const auto& key = market_data->match_keys[i];
    if (key && describes(*key, ib_contractdetails.keys()[i], contractDetails)) {
      ib_contractdetails.value(i) = contractDetails;
      return;
    }
  }
  // Matches no security without a record: dropped.
}

void BrokerLink::on_contract_details_end(int reqId) {
  const auto security = contractdetails_requests.find_security(reqId);
  if (!security) return report_unmatched_request(*this, "contractDetailsEnd", reqId);
  ib_contractdetails_done.at(*security).set();
}

void BrokerLink::on_request_error(int reqId, int errorCode, const std::string& errorString) {
  const unsigned kinds = ending_kinds(errorCode);
  if (kinds == 0) return;
  // Only a request still current for its entry: a refusal of one that was replaced must
  // not end the wait of its successor. The refusal is recorded before the event is set,
  // so the woken wait finds it.
  const auto record = [&] {
    std::lock_guard lock(refusals_mutex);
    refusals.insert_or_assign(reqId, Refusal{errorCode, errorString});
  };
  if (kinds & kContractDetails) {
    if (const auto security = contractdetails_requests.find_security(reqId)) {
      record();
      ib_contractdetails_done.at(*security).set();
      return;
    }
  }
  if (kinds & kMarketData) {
    std::optional<std::size_t> pos;
    {
      auto& md = *market_data;
      std::lock_guard lock(md.mutex);
      if (const auto it = md.quote_routes.find(reqId); it != md.quote_routes.end()) {
        pos = it->second;
      }
    }
    if (pos) {
      record();
      ib_quotes_done.value(*pos).set();
      return;
    }
  }
  std::lock_guard lock(bars_mutex);
  if (kinds & kHistoricalBars) {
    if (const auto entry = hist_bars_requests.find(reqId)) {
      record();
      // Ended at TWS: no longer open, so nothing cancels it later.
      ib_hist_bars_done.at(entry->label, entry->security).set();
      return;
    }
  }
  if (kinds & kRealtimeBars) {
    if (const auto entry = bars_requests.find(reqId)) {
      record();
      ib_bars_req_done.at(entry->label, entry->security).set();
    }
  }
}

std::optional<Refusal> BrokerLink::refusal_of(long reqId) const {
  std::lock_guard lock(refusals_mutex);
  const auto it = refusals.find(reqId);
  if (it == refusals.end()) return std::nullopt;
  return it->second;
}

}  // namespace brokerlink
