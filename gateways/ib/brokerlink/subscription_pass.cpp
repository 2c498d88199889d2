// The subscription pass (subscription_pass.h). Each step sends its request for every
// security of the plan that takes it, as fast as the client's pacing lets it, and takes the
// answers as they come, each under its own time-out; the next step starts when every answer
// of this one is in (or timed out). Sequentially, the steps run for one security at a time.
#include "gateways/ib/brokerlink/subscription_pass.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/market_hours.h"
#include "gateways/ib/brokerlink/waiting.h"
#include "tws/records/tick_type.h"
#include "velkor_trader/console.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

namespace {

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

// The plan's step of each of the pass's steps.
constexpr SubscriptionPlan::Step kPlanSteps[kSteps] = {
    SubscriptionPlan::kDetails, SubscriptionPlan::kHistory, SubscriptionPlan::kRealtime,
    SubscriptionPlan::kMarketData};

// The pass was stopped (the gateway is closing): unwinds to run().
struct Stopped {};

class SubscriptionPass {
 public:
  SubscriptionPass(BrokerLink& gw, const SubscriptionPlan& plan)
      : gw_(gw),
        plan_(plan),
        contracts_(plan.items.size()),
        details_(plan.items.size()),
        started_(Clock::now()) {
    securities_.reserve(plan.items.size());
    for (const auto& item : plan.items) securities_.push_back(item.security);
    if (!plan.progress) {
    } else if (gw.setup().progress) {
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

  bool run() {
    try {
      steps();
    } catch (const Stopped&) {
      if (progress_) {
        progress_(fmt("Subscribing ", securities_.size(), " securities stopped after ", elapsed()),
                  true);
      }
      return false;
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
    return true;
  }

 private:
  void steps() {
    gw_.api->reqMarketDataType(tws::MarketDataTypeEnum::REALTIME);
    const auto settled = Clock::now() + (plan_.settle ? gw_.timeouts().settle : Clock::duration{});
    if (plan_.sequential) {
      pause_until(settled);
      for (std::size_t i = 0; i < securities_.size(); ++i) {
        for (Step step : {kDetailsStep, kMarketDataStep, kHistStep, kRealtimeStep}) {
          run_step(step, takes(step, {i}), 1);
        }
      }
    } else {
      // Only market data depends on the market-data type, so it comes last and the pause
      // that lets TWS take the type runs under the other steps, the wait for each stream's
      // first 5-second bar among them. History still seeds the live bars before their
      // stream starts.
      std::vector<std::size_t> all(securities_.size());
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
      run_step(kDetailsStep, takes(kDetailsStep, all), all.size());
      // Without a pause to wait out (a resubscription), quotes come back first: a
      // strategy reads them before it reads bars.
      if (!plan_.settle) run_step(kMarketDataStep, takes(kMarketDataStep, all), all.size());
      run_step(kHistStep, takes(kHistStep, all), kMaxOpenHistorical);
      run_step(kRealtimeStep, takes(kRealtimeStep, all), all.size());
      if (plan_.settle) {
        pause_until(settled);
        run_step(kMarketDataStep, takes(kMarketDataStep, all), all.size());
      }
    }
    report_unwaited();
  }

  // A closed market's stream is not waited on; a refusal of it that came in meanwhile is
  // still reported under its security's name, not left to TWS's bare line.
  void report_unwaited() {
    for (const auto& [i, reqId] : unwaited_) {
      if (auto refusal = gw_.refusal_of(reqId)) {
        report_stream(reqId, "realtime bars", securities_[i].code, WaitResult{false, refusal}, "");
      }
    }
  }

  // The securities among `which` whose plan takes the step.
  std::vector<std::size_t> takes(Step step, std::vector<std::size_t> which) const {
    std::erase_if(which, [&](std::size_t i) { return !(plan_.items[i].steps & kPlanSteps[step]); });
    return which;
  }

  void check_stop() const {
    if (plan_.stop && plan_.stop()) throw Stopped{};
  }

  // The settle pause, cut short by a stop.
  void pause_until(Clock::time_point until) const {
    while (true) {
      check_stop();
      const auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<Clock::duration>(left, kWaitSlice));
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
      check_stop();
      std::optional<Open> sent;
      guarded(i, [&] { sent = send(step, i); });
      if (sent) {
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

  // Runs one security's part of a step. A plan that does not throw on failure turns its
  // error into a warning and goes on with the others; a lost connection still ends it.
  template <class Part>
  void guarded(std::size_t i, Part part) {
    if (plan_.throw_on_failure) return part();
    try {
      part();
    } catch (const std::exception& e) {
      if (!gw_.api->isConnected()) throw;
      gw_.say(
          fmt("WARNING: ", kStepNames[step_], " of ", securities_[i].code, " failed: ", e.what()));
    }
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
        guarded(o.index, [&] { finish(step_, o, result); });
      }
      if (any) show_progress(false);
      if (any || !block || open.empty()) return;
      check_stop();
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
        if (gw_.contracts().has(security)) return std::nullopt;
        if (gw_.contracts().take_cached(security)) return std::nullopt;
        const tws::Contract request = generate_ib_contract(security);
        auto& done = gw_.contracts().done(security);
        done.clear();
        const long reqId = gw_.contracts().req_contract_details(request, security);
        return Open{i, reqId, &done, deadline()};
      }
      case kMarketDataStep: {
        auto& done = gw_.market_data().quote_done(security);
        done.clear();
        const long reqId = gw_.market_data().req_market_data(contract(i), security);
        if (plan_.sent) plan_.sent(SubscriptionPlan::kMarketData, security);
        return Open{i, reqId, &done, deadline()};
      }
      case kHistStep: {
        auto& done = gw_.bars().history_done(gw_.bars().bar_interval(), security);
        done.clear();
        const long reqId = gw_.bars().req_hist_bars(
            contract(i), security, gw_.bars().bar_interval(), history_count(security), false);
        return Open{i, reqId, &done, deadline()};
      }
      case kRealtimeStep: {
        auto& done = gw_.bars().stream_answered(gw_.bars().bar_interval(), security);
        done.clear();
        const long reqId =
            gw_.bars().req_realtime_bars(contract(i), security, gw_.bars().bar_interval());
        if (plan_.sent) plan_.sent(SubscriptionPlan::kRealtime, security);
        // A closed market sends its first bar at the open: nothing to wait for now.
        if (const auto closed = market_closed(*details_[i], gw_.tws_now())) {
          gw_.say(closed_market_line(security.code, *closed));
          unwaited_.emplace_back(i, reqId);
          return std::nullopt;
        }
        return Open{i, reqId, &done, deadline()};
      }
      case kSteps:
        break;
    }
    return std::nullopt;
  }

  // Bars of history to ask for: the configured count to seed; to refill, from the newest
  // bar the stream brought on, on TWS's clock, so every missed stamp comes back once.
  int history_count(const Security& security) const {
    std::int64_t count = gw_.num_of_min_bar;
    if (plan_.bars == SubscriptionPlan::Bars::kRefill) {
      count = gw_.bars().refill_count(security, gw_.num_of_min_bar);
    }
    return static_cast<int>(std::min<std::int64_t>(count, 1'000'000));
  }

  // From contract details on, every request carries the contract TWS resolved.
  const tws::Contract& contract(std::size_t i) {
    if (!contracts_[i]) {
      auto details = gw_.contracts().stored(securities_[i]);
      if (!details) {
        throw velkor_trader::ConnectionError(kDetailsBlocked);
      }
      // Sizes of every stream are kept by the details' rule (fractions for a coin).
      gw_.contracts().learn_size_rule(securities_[i], *details);
      contracts_[i] = details->contract;
      details_[i] = std::move(details);
    }
    return *contracts_[i];
  }

  // The line of a streaming request's step (market data, realtime bars): subscribed, refused
  // (with the note on TWS's line limit), or timed out with `hint` on why.
  void report_stream(long reqId, const char* what, const std::string& code,
                     const WaitResult& result, const char* hint) {
    if (result.answered) {
      gw_.say(fmt("[", reqId, "]Subscribed ", what, " for ", code));
    } else if (result.refusal) {
      gw_.say(fmt("[", reqId, "]WARNING: TWS refused ", what, " for ", code, " ",
                  refusal_text(*result.refusal), limit_note(*result.refusal)));
    } else {
      gw_.say(fmt("[", reqId, "]WARNING: Timed out waiting for ", what, " for ", code, " (", hint,
                  ")"));
    }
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
        if (auto details = gw_.contracts().stored(security)) {
          gw_.contracts().cache(security, *details);
        } else {
          throw velkor_trader::ConnectionError(kDetailsBlocked);
        }
        return;
      case kMarketDataStep:
        report_stream(reqId, "market data", code, result, "market closed or no subscription?");
        return;
      case kHistStep: {
        const bool refill = plan_.bars == SubscriptionPlan::Bars::kRefill;
        if (result.answered) {
          gw_.say(fmt("[", reqId, "]Subscribed hist bars for ", code));
        } else if (refill) {
          gw_.say(fmt("[", reqId, "]WARNING: no history to refill the bars of ", code,
                      result.refusal ? " " + refusal_text(*result.refusal) : std::string()));
        } else if (result.refusal) {
          gw_.say(fmt("[", reqId, "]WARNING: TWS refused hist bars for ", code, " ",
                      refusal_text(*result.refusal)));
        } else {
          gw_.say(fmt("[", reqId, "]WARNING: Timed out waiting for hist bars for ", code,
                      " (HMDS blocked / competing session / no subscription?)"));
        }
        const bool timed_out = !result.answered && !result.refusal;
        // Whatever history arrived seeds the live sequence, complete or not. One timed out
        // is still open at TWS, where it would hold one of the few historical slots the
        // rest of the pass needs: it is cancelled, and what still comes for it is refused.
        gw_.bars().take_history(security, refill, timed_out && !plan_.sequential);
        if (timed_out && !plan_.sequential) gw_.api->cancelHistoricalData(reqId);
        return;
      }
      case kRealtimeStep:
        report_stream(reqId, "realtime bars", code, result, "market may be closed");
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
  const SubscriptionPlan& plan_;
  std::vector<Security> securities_;
  std::vector<std::optional<tws::Contract>> contracts_;
  std::vector<std::optional<tws::ContractDetails>> details_;
  std::vector<std::pair<std::size_t, long>> unwaited_;  // closed markets' streams, by index
  Clock::time_point started_;
  Step step_ = kDetailsStep;
  std::size_t done_[kSteps] = {};
  std::function<void(std::string_view, bool)> progress_;
  bool in_place_ = false;
  Clock::duration progress_every_ = std::chrono::milliseconds(100);
  Clock::time_point last_progress_{};
};

}  // namespace

bool run_subscription_pass(BrokerLink& gateway, const SubscriptionPlan& plan) {
  return SubscriptionPass(gateway, plan).run();
}

}  // namespace brokerlink
