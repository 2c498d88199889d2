// The step loop: market data per step, an optional order, the account, as a strategy would
// poll them. It stops at once when the connection is lost (its quotes would only repeat the
// last ones) or a signal came, and fails when an order was refused or a call failed.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velkor_trader/errors.h"
#include "velkor_trader/run/hints.h"
#include "velkor_trader/run/modes.h"
#include "velkor_trader/run/stop.h"
#include "velkor_trader/run/summary.h"
#include "velkor_trader/run/texts.h"
#include "velkor_trader/run/tracker.h"

namespace velkor_trader::run {
namespace {

// Runs framework calls; an error of the gateway is printed, noted, and the run goes on. An
// operation the gateway does not offer is no failure.
class Attempts {
 public:
  void operator()(std::string_view operation, const std::function<void()>& call) {
    try {
      call();
    } catch (const NotImplementedError&) {
      say(fmt(operation, " is not offered by the gateway"));
    } catch (...) {
      fail(fmt(operation, " failed: ", describe_current_exception()));
    }
  }
  void fail(std::string text) {
    say(text);
    failures_.push_back(std::move(text));
  }
  const std::vector<std::string>& failures() const { return failures_; }

 private:
  std::vector<std::string> failures_;
};

// During an outage of a gateway that reconnects, its quote only repeats the last one its feed
// sent: "(TWS connection lost at 03:09:52; last quote 03:09:50)". A quote keeps the time it
// was first made (ticks do not refresh it), so the last quote is the last one read while
// connected (`live`, kept per security); only one never read so falls back to its own time.
std::string outage_note(const BaseGateway& gateway, const Quote& quote,
                        std::optional<DateTime>& live) {
  if (!gateway.reconnects()) return {};
  const auto lost = gateway.connection_lost();
  if (!lost) {
    live = now_local();
    return {};
  }
  const DateTime last = live.value_or(quote.datetime);
  const auto secs =
      std::chrono::floor<std::chrono::seconds>(last) - std::chrono::floor<std::chrono::days>(last);
  const auto n = secs.count();
  char clock[64];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", static_cast<long long>(n / 3600),
                static_cast<long long>(n / 60 % 60), static_cast<long long>(n % 60));
  return fmt(" (", lost->substr(0, lost->find(';')), "; last quote ", clock, ")");
}

}  // namespace

int run_steps(const Arguments& args, const Host& host) {
  LoadedGateway gateway = construct_or_hint(args, host, "error: ");
  if (!gateway) return exit_status(false);
  Tracker tracker(*gateway);
  Attempts attempt;
  std::optional<Live<Order>> order;
  if (args.order) {
    if (auto security = gateway->get_security(args.order->code)) {
      attempt("place_order", [&] {
        auto placed = make_live(make_order(*security, *args.order));
        auto orderid = gateway->place_order(placed);
        order = placed;
        say(fmt("place_order orderid=", orderid));
        tracker.track(placed);
      });
    } else {
      attempt.fail(fmt("--order names no configured security: ", args.order->code));
    }
  }

  const auto interval = std::chrono::milliseconds(args.interval_ms.value_or(host.config.TIME_STEP));
  int ran = 0;
  std::vector<std::optional<DateTime>> live(gateway->securities.size());
  for (int step = 1; step <= args.steps; ++step) {
    if (step > 1) wait_until(tracker, interval, [] { return false; });
    if (tracker.interruption()) break;
    for (std::size_t i = 0; i < gateway->securities.size(); ++i) {
      const auto& security = gateway->securities[i];
      attempt("get_quote", [&] {
        auto quote = gateway->get_quote(security);
        say(quote ? fmt("step=", step, " ", *quote, outage_note(*gateway, *quote, live[i]))
                  : fmt("step=", step, " no quote for ", security));
      });
      attempt("get_orderbook", [&] {
        auto book = gateway->get_orderbook(security);
        say(book ? fmt("step=", step, " ", *book)
                 : fmt("step=", step, " no order book for ", security));
      });
      attempt("get_recent_bar",
              [&] { say(fmt("step=", step, " ", gateway->get_recent_bar(security))); });
    }
    if (order) say(fmt("step=", step, " ", tracker.current(*order)));
    tracker.pump();
    ran = step;
  }

  // Noted before closing: a closed gateway has no connection to lose.
  const auto interruption = tracker.interruption();
  if (interruption) {
    say(fmt(*interruption, ": the step loop stopped after ", ran, " of ", args.steps, " steps"));
  } else {
    attempt("get_broker_balance", [&] {
      auto balance = gateway->get_broker_balance();
      say(balance ? fmt(balance->get()) : std::string("no balance"));
    });
    attempt("get_all_broker_positions", [&] {
      auto positions = gateway->get_all_broker_positions();
      if (!positions) return say("no positions");
      auto list = positions->get();
      say(fmt("positions=", list.size()));
      for (const auto& position : list) say(fmt(position));
    });
  }
  tracker.pump();
  attempt("close", [&] { gateway->close(); });
  say("closed");

  say(fmt("summary: ", ran, " of ", args.steps, " steps ran"));
  print_orders(tracker);
  for (const auto& failure : attempt.failures()) say("  failed: " + failure);
  if (interruption) say("  " + *interruption);
  return exit_status(!interruption && attempt.failures().empty() && tracker.refused().empty());
}

int exit_status(bool ok) {
  if (int signal = stop_signal()) return 128 + signal;
  return ok ? 0 : 1;
}

}  // namespace velkor_trader::run
