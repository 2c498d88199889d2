// The subscription pass: the one procedure that asks TWS for a security's contract details,
// market data, history and realtime bars and waits for each answer under its own time-out.
// Start-up runs it over every security; the supervisor runs it over what an outage, a 1101
// or a dead feed lost. A plan says which securities and steps, so the two cannot drift.
#pragma once

#include <functional>
#include <vector>

#include "velkor_trader/records.h"

namespace brokerlink {

class BrokerLink;

struct SubscriptionPlan {
  enum Step : unsigned {
    kDetails = 1,     // contract details, from the cache or TWS
    kMarketData = 2,  // the quote and order-book stream
    kHistory = 4,     // minute bars, seeding or refilling the live sequence
    kRealtime = 8,    // the 5-second stream that keeps the minute bars up to date
    kAll = 15,
  };
  struct Item {
    velkor_trader::Security security;
    unsigned steps = kAll;
  };
  enum class Bars {
    kSeed,    // start-up: the history becomes the live bars
    kRefill,  // after an outage: history from the newest finished bar on fills the gap
  };

  std::vector<Item> items;
  Bars bars = Bars::kSeed;
  // True: a security that cannot be subscribed (no contract details) ends the pass with
  // its error, as at start-up. False: it is a warning line and the pass goes on.
  bool throw_on_failure = true;
  // Pause after asking for the market-data type before the market-data step (start-up).
  bool settle = true;
  // One security after another instead of one step for all at once.
  bool sequential = false;
  // The progress line of the setup's choice.
  bool progress = true;
  // Asked between and during waits: true ends the pass at once (the gateway is closing).
  std::function<bool()> stop;
  // Told of each market-data or realtime-bar request once it has gone out.
  std::function<void(Step, const velkor_trader::Security&)> sent;
};

// Runs the plan on the calling thread. Returns false when `stop` ended it early.
bool run_subscription_pass(BrokerLink& gateway, const SubscriptionPlan& plan);

}  // namespace brokerlink
