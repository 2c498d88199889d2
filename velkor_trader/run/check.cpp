// --check: construction and one quote per security, for checking a broker set-up. A failed
// construction names its cause and, when the broker could not be reached, the gateway's hints.
// A market closed now (a weekend, a night) is no failure: its figures are the last session's,
// a quote or else the close of its last bar; only a security with no figure at all fails.
#include "velkor_trader/run/hints.h"
#include "velkor_trader/run/modes.h"
#include "velkor_trader/run/texts.h"
#include "velkor_trader/run/tracker.h"

namespace velkor_trader::run {

int run_check(const Arguments& args, const Host& host) {
  const auto started = Clock::now();
  LoadedGateway gateway =
      construct_or_hint(args, host, "check failed: the gateway could not be constructed: ");
  if (!gateway) return exit_status(false);
  say(fmt("connected and subscribed in ", seconds_since(started)));
  Tracker tracker(*gateway);
  std::string missing, closed;
  for (const auto& security : gateway->securities) {
    if (tracker.interruption()) break;
    std::optional<std::string> closed_now;
    try {
      closed_now = gateway->market_closed(security);
    } catch (...) {
      // The hours could not tell: the market is checked as an open one.
    }
    if (closed_now) {
      say(fmt(security.code, ": market ", *closed_now, "; its figures are the last session's"));
      append_listed(closed, security.code);
    }
    std::optional<Quote> quote;
    try {
      // A closed market's last quote came with the subscription, or it does not come.
      quote = wait_for_quote(tracker, security,
                             closed_now ? std::chrono::milliseconds(0)
                                        : std::chrono::milliseconds(args.quote_wait_ms));
    } catch (...) {
      say(fmt(security.code, ": get_quote failed: ", describe_current_exception()));
    }
    if (quote) {
      say(quote_text(*quote));
      continue;
    }
    std::optional<Bar> last_bar;
    if (closed_now) {
      try {
        const auto bars = gateway->get_recent_bars(security);
        if (!bars.empty() && bars.back().close > 0) last_bar = bars.back();
      } catch (...) {
        // No bars either: no figure.
      }
    }
    if (last_bar) {
      say(fmt(security.code, ": no quote; the last session's close ", last_bar->close, " (bar of ",
              last_bar->datetime, ")"));
    } else {
      append_listed(missing, security.code);
    }
  }
  const auto interruption = tracker.interruption();
  gateway->close();
  say("closed");
  if (interruption) {
    say(fmt("check failed: ", *interruption));
    return exit_status(false);
  }
  if (missing.empty()) {
    const auto count = gateway->securities.size();
    say(fmt("check passed: ", count, count == 1 ? " security" : " securities", " quoted",
            closed.empty() ? "" : fmt(" (market closed now for ", closed, ")")));
    return exit_status(true);
  }
  say(fmt("check failed: no quote within ", args.quote_wait_ms, " ms for ", missing));
  say("hint: the account needs a market-data subscription for each exchange (or delayed "
      "data enabled), and the market must be open or the instrument quoted around the clock");
  return exit_status(false);
}

}  // namespace velkor_trader::run
