// The soak: a gateway against twssim with many securities streaming quotes and 5-second
// bars on a replay clock, an order every interval (market, marketable limit, resting limit,
// cancel of the last resting one) and account requests now and then, while a tap on the
// wire decodes what twssim really sent. The run ends by cancelling what still works; then
// every execution on the wire must be exactly one framework deal with its figures, every
// order must have ended and stand in the status twssim last reported (and holds), and the
// positions must be the executions' sum.
// One routine for the benchmark program (minutes, 50 securities) and the short CI test.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/order_conversions.h"
#include "gateways/ib/brokerlink/tests/relay.h"
#include "gateways/ib/brokerlink/tests/sim_support.h"
#include "sim/core.h"
#include "sim/server.h"
#include "tws/messages/decoder.h"
#include "tws/messages/ewrapper.h"
#include "tws/wire/frame_reader.h"
#include "tws/wire/reader.h"
#include "velkor_trader/config.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink::soak {

using testing::Relay;
using velkor_trader::fmt;

struct SoakResult;

struct SoakOptions {
  int securities = 50;
  std::chrono::milliseconds duration{180'000};
  std::chrono::milliseconds order_every{1'000};
  int account_every = 5;     // order cycles between account requests
  double replay_speed = 60;  // market seconds per wall second
  int partial_fills = 2;     // executions per market order
  int max_messages_per_second = 50;
  // Between the checks' copy of the wire and their reads of the tables and of twssim, as a
  // loaded machine may take it: nothing may change in that gap.
  std::chrono::milliseconds pause_before_checks{0};
  // A line now and then while it runs; empty = quiet.
  std::function<void(std::string_view)> progress;
  // TWS's nightly restart every `reset_every` of the wall clock (0: none), the gateway
  // reconnecting (reconnect = true) with short backoff steps.
  std::chrono::milliseconds reset_every{0};
  std::chrono::milliseconds reset_down{1'000};
  std::chrono::milliseconds reset_in_use{300};
  // What the run must have done before it ends: after `duration` it goes on until this holds
  // (a slow, loaded build takes longer for the same work), up to `max_duration`.
  std::function<bool(const SoakResult&)> done;
  std::chrono::milliseconds max_duration{600'000};
};

struct SoakResult {
  long orders = 0;                 // placed
  long cancels = 0;                // asked for
  long account_requests = 0;       // balance and position requests
  long account_misses = 0;         // of them, answered empty (the account wait ran out)
  long failed_calls = 0;           // gateway calls that threw
  long executions = 0;             // distinct execution ids twssim sent
  long repeated_executions = 0;    // execution reports twssim sent again for a known id
  long deals = 0;                  // in the framework's deal table
  long repeated_positions = 0;     // records of a security beyond its first in the last list
  long mismatches = 0;             // every disagreement between the wire and the tables
  std::vector<std::string> notes;  // the first mismatches and failures, spelled out
  long quotes_read = 0, bars_read = 0;
  long resets = 0;                    // nightly resets of twssim
  long reconciliations = 0;           // the gateway's "Reconciled" lines
  long outage_calls = 0;              // calls that failed at once because TWS was away
  std::vector<long> rss_by_night_kb;  // resident set at each reset
  std::vector<int> threads_by_night;
  long rss_start_kb = 0, rss_end_kb = 0;
  int threads_start = 0, threads_end = 0;
  double seconds = 0;
};

// What twssim sent about orders, decoded from the bytes on the wire by the client's own
// decoder (on the relay thread), independent of the gateway's handlers.
class WireTap : public tws::EWrapper {
 public:
  struct Execution {
    long orderId = 0;
    long long permId = 0;
    std::string side;
    double shares = 0, cumQty = 0, avgPrice = 0;
    int reports = 0;
  };
  struct Status {
    std::string status;
    double filled = 0;
    long long permId = 0;
  };

  // A new connection through the relay: its stream starts with TWS's hello again.
  void new_connection() {
    frames_ = tws::wire::FrameReader();
    hello_seen_ = false;
  }

  // The relay's inspector: passes everything, decodes whole frames as they complete.
  Relay::Verdict inspect(const char* data, std::size_t size) {
    frames_.append(std::string_view(data, size));
    while (auto frame = frames_.next()) {
      try {
        if (!hello_seen_) {
          tws::wire::Reader r(*frame);
          decoder_.set_server_version(r.read_int());
          hello_seen_ = true;
          continue;
        }
        decoder_.dispatch(*frame);
      } catch (const std::exception& e) {
        std::lock_guard lock(mutex_);
        undecoded_.push_back(e.what());
      }
    }
    return {size, false};
  }

  void execDetails(int, const tws::Contract&, const tws::Execution& e) override {
    std::lock_guard lock(mutex_);
    auto& x = executions_[e.execId];
    x.orderId = e.orderId;
    x.permId = e.permId;
    x.side = e.side;
    x.shares = e.shares.to_double();
    x.cumQty = e.cumQty.to_double();
    x.avgPrice = e.avgPrice;
    ++x.reports;
  }
  void orderStatus(tws::OrderId orderId, const std::string& status, tws::Decimal filled,
                   tws::Decimal, double, long long permId, int, double, int, const std::string&,
                   double) override {
    std::lock_guard lock(mutex_);
    statuses_[orderId] = {status, filled.is_set() ? filled.to_double() : 0.0, permId};
    if (permId != 0) order_of_perm_[permId] = orderId;
  }

  // An order that ended while the client was away: its final status comes this way.
  void completedOrder(const tws::Contract&, const tws::Order& order,
                      const tws::OrderState& state) override {
    std::lock_guard lock(mutex_);
    const auto id = order_of_perm_.find(order.permId);
    if (id == order_of_perm_.end()) return;  // not an order this client was told about
    statuses_[id->second] = {state.status,
                             order.filledQuantity.is_set() ? order.filledQuantity.to_double() : 0.0,
                             order.permId};
  }

  std::map<std::string, Execution> executions() const {
    std::lock_guard lock(mutex_);
    return executions_;
  }
  std::map<long, Status> statuses() const {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::vector<std::string> undecoded() const {
    std::lock_guard lock(mutex_);
    return undecoded_;
  }

 private:
  tws::wire::FrameReader frames_;
  tws::messages::Decoder decoder_{*this};
  bool hello_seen_ = false;
  mutable std::mutex mutex_;
  std::map<std::string, Execution> executions_;
  std::map<long, Status> statuses_;
  std::map<long long, long> order_of_perm_;  // from the status reports
  std::vector<std::string> undecoded_;
};

// Stocks on SEHK that only the soak's simulator lists: "HK.01001" is symbol "1001".
inline std::vector<Security> soak_securities(int n) {
  std::vector<Security> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(velkor_trader::Stock(fmt("HK.0", 1001 + i), velkor_trader::Exchange::SEHK));
  }
  return out;
}

inline nlohmann::json soak_instruments(int n) {
  auto list = nlohmann::json::array();
  for (int i = 0; i < n; ++i) {
    const std::string symbol = std::to_string(1001 + i);
    auto instrument = testing::sehk_stock_instrument(symbol, 91'000'000 + i);
    instrument.update(
        {{"min_tick", 0.01}, {"long_name", "SOAK " + symbol}, {"base_price", 5.0 + 0.5 * i}});
    list.push_back(std::move(instrument));
  }
  return list;
}

struct PlacedOrder {
  std::string orderid;  // the framework's: the permanent id's text
  Live<Order> record;
  bool resting = false;
};

inline SoakResult run_soak(const SoakOptions& options) {
  namespace fs = std::filesystem;
  SoakResult result;
  const auto note = [&](std::string text) {
    if (result.notes.size() < 20) result.notes.push_back(std::move(text));
  };
  const auto mismatch = [&](std::string text) {
    ++result.mismatches;
    note(std::move(text));
  };

  velkor_trader::VelkorTraderConfig config;
  config.TIME_STEP = 60'000;
  config.DATA_PATH = {{"kline", "data/kline"}};
  velkor_trader::set_velkor_trader_config(config);
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / fmt("brokerlink-soak-", ::getpid(), "-", rd());
  fs::create_directories(dir);

  twssim::ServerOptions sim_options;
  sim_options.keep_recording = false;  // a long run: the recording would only grow
  sim_options.scenario.replay_start = 1797903000;
  sim_options.scenario.replay_speed = options.replay_speed;
  sim_options.scenario.orders.partial_fills = options.partial_fills;
  sim_options.scenario.instruments = soak_instruments(options.securities);
  const std::string account = sim_options.scenario.account.id;
  auto sim = std::make_unique<twssim::Server>(std::move(sim_options));
  sim->start();
  auto tap = std::make_unique<WireTap>();
  const bool resets = options.reset_every.count() > 0;
  std::function<void()> on_connect;
  if (resets) on_connect = [t = tap.get()] { t->new_connection(); };
  auto relay = std::make_unique<Relay>(
      sim->port(), [t = tap.get()](const char* d, std::size_t n) { return t->inspect(d, n); },
      std::move(on_connect));
  auto reconciled = std::make_shared<std::atomic<long>>(0);

  BrokerLinkSetup setup;
  setup.timeouts.ib_wait = std::chrono::seconds(10);
  setup.timeouts.settle = {};
  setup.timeouts.hist_cancel_pause = {};
  setup.timeouts.orderid_scan = std::chrono::milliseconds(200);
  setup.max_messages_per_second = options.max_messages_per_second;
  setup.cache_dir = dir / "cache";
  setup.console = [reconciled, progress = options.progress](std::string_view line) {
    if (line.rfind("Reconciled ", 0) == 0) ++*reconciled;
    // The reconnection's own lines, for the benchmark's log.
    for (const char* step : {"TWS connection lost", "Reconnected", "Resubscribed", "Reconciled",
                             "Reconnection step failed", "WARNING"}) {
      if (progress && line.find(step) != std::string_view::npos) progress(line);
    }
  };
  setup.ib = testing::sim_settings(relay->port(), 1, account);
  if (resets) {
    setup.ib->set("reconnect", true);
    setup.timeouts.reconnect_backoff = {std::chrono::milliseconds(200),
                                        std::chrono::milliseconds(500)};
  }
  const auto securities = soak_securities(options.securities);

  const auto began = std::chrono::steady_clock::now();
  auto gw = std::make_unique<BrokerLink>(securities, "Ib", std::nullopt, std::nullopt,
                                         velkor_trader::base_fees(), velkor_trader::Options{},
                                         std::move(setup));
  if (options.progress) {
    options.progress(fmt("constructed with ", securities.size(), " securities in ",
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - began)
                             .count(),
                         " ms"));
  }
  result.rss_start_kb = testing::resident_kb();
  result.threads_start = testing::thread_count();

  std::vector<PlacedOrder> placed;
  std::optional<std::string> resting;
  const auto run_began = std::chrono::steady_clock::now();
  auto next_cycle = run_began;
  auto next_reset = run_began + options.reset_every;
  const auto running = [&] {
    const auto ran = std::chrono::steady_clock::now() - run_began;
    if (ran < options.duration) return true;
    return options.done && ran < options.max_duration && !options.done(result);
  };
  for (long cycle = 0; running(); ++cycle) {
    std::this_thread::sleep_until(next_cycle);
    next_cycle += options.order_every;
    // Nights are far apart: the next reset waits for the last reconnection to finish.
    if (resets && std::chrono::steady_clock::now() >= next_reset && *reconciled == result.resets) {
      next_reset += options.reset_every;
      result.rss_by_night_kb.push_back(testing::resident_kb());
      result.threads_by_night.push_back(testing::thread_count());
      twssim::Reset reset;
      reset.down = options.reset_down;
      reset.in_use = options.reset_in_use;
      sim->reset(reset);
      ++result.resets;
      if (options.progress) {
        options.progress(fmt("night ", result.resets, ": rss ", result.rss_by_night_kb.back(),
                             " kB, threads ", result.threads_by_night.back(), "; twssim resets"));
      }
    }
    const Security& security = securities[static_cast<std::size_t>(cycle) % securities.size()];
    try {
      const auto quote = gw->get_quote(security);
      if (quote) ++result.quotes_read;
      result.bars_read += static_cast<long>(gw->get_recent_bars(security).size());
      const bool buy = (cycle / 4) % 2 == 0;
      Order o;
      o.security = security;
      o.direction = buy ? Direction::LONG : Direction::SHORT;
      o.offset = velkor_trader::Offset::OPEN;
      o.quantity = 200;
      switch (cycle % 4) {
        case 0:
          o.order_type = OrderType::MARKET;
          break;
        case 1:  // crosses the spread: fills as it arrives
          o.order_type = OrderType::LIMIT;
          o.price = quote ? (buy ? quote->ask_price * 1.02 : quote->bid_price * 0.98) : 0;
          break;
        case 2:  // far from the market: rests until cancelled
          o.order_type = OrderType::LIMIT;
          o.direction = Direction::LONG;
          // One at a time: a cancel that an outage refused is tried again first.
          o.price = quote && !resting ? quote->bid_price * 0.8 : 0;
          break;
        case 3:
          if (resting) {
            gw->cancel_order(*resting);
            ++result.cancels;
            resting.reset();
          }
          break;
      }
      const bool place = cycle % 4 == 0 || (cycle % 4 != 3 && o.price > 0);
      if (place) {
        Live<Order> record(o);
        const std::string orderid = gw->place_order(record);
        ++result.orders;
        placed.push_back({orderid, record, cycle % 4 == 2});
        if (cycle % 4 == 2) resting = orderid;
      }
      if (options.account_every > 0 && cycle % options.account_every == 0) {
        result.account_requests += 2;
        if (!gw->get_broker_balance()) ++result.account_misses;
        if (!gw->get_all_broker_positions()) ++result.account_misses;
      }
    } catch (const velkor_trader::ConnectionError& e) {
      if (resets &&
          std::string_view(e.what()).find("; reconnecting, attempt ") != std::string_view::npos) {
        ++result.outage_calls;  // TWS is away: the call failed at once, as it should
      } else {
        ++result.failed_calls;
        note(fmt("cycle ", cycle, " (", security.code, "): ", e.what()));
      }
    } catch (const std::exception& e) {
      ++result.failed_calls;
      note(fmt("cycle ", cycle, " (", security.code, "): ", e.what()));
    }
    if (options.progress && cycle % 60 == 59) {
      options.progress(fmt(cycle + 1, " cycles, ", result.orders, " orders, ",
                           tap->executions().size(), " executions, ", gw->deals.size(),
                           " deals, rss ", testing::resident_kb(), " kB"));
    }
  }

  // The last reset's reconnection finishes before anything is compared (bounded far above
  // what a loaded sanitizer build needs).
  const auto wait_for = [](std::chrono::seconds bound, const auto& ready) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!ready() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };
  if (resets) {
    wait_for(std::chrono::seconds(120),
             [&] { return !gw->outage() && *reconciled >= result.resets; });
  }
  result.reconciliations = *reconciled;
  if (resets && result.reconciliations != result.resets) {
    mismatch(fmt(result.resets, " resets, ", result.reconciliations, " reconciliations"));
  }

  // What TWS reported last about an order, in the framework's terms.
  const auto expected_status = [](const std::string& status) -> std::optional<VKOrderStatus> {
    try {
      return convert_orderstatus_ib2vk(status);
    } catch (const velkor_trader::ValueError&) {
      return std::nullopt;
    }
  };
  const auto ended = [](VKOrderStatus s) {
    return s == VKOrderStatus::FILLED || s == VKOrderStatus::CANCELLED ||
           s == VKOrderStatus::FAILED;
  };
  std::map<std::string, long> reqid_of;  // framework order id -> TWS order id
  for (const auto& p : placed) {
    if (const auto id = gw->get_order_reqId_from_orderid(p.orderid)) reqid_of[p.orderid] = *id;
  }
  // A marketable limit fills a little on every quote that crosses it, so orders still work
  // when the run ends, and would go on changing in twssim, on the wire and in the tables
  // while the checks read the three one after the other. So the run ends as a trading day
  // does: what still works is cancelled, and the checks wait for every order's end, which
  // no later report changes.
  for (const auto& p : placed) {
    if (ended(p.record.read([](const Order& o) { return o.status; }))) continue;
    try {
      gw->cancel_order(p.orderid);
      ++result.cancels;
    } catch (const std::exception& e) {
      ++result.failed_calls;
      note(fmt("cancel of ", p.orderid, " at the end: ", e.what()));
    }
  }
  // The last reports may still be on their way: wait until every order ended on the wire,
  // its executions came in full and the tables agree with all of it, or give up after a
  // minute and count what disagrees. An order's status comes before its execution, so the
  // statuses are read first.
  const auto settled = [&] {
    const auto statuses = tap->statuses();
    const auto executions = tap->executions();
    std::map<long, double> executed;  // by TWS order id: the largest cumulative quantity
    for (const auto& [id, x] : executions) {
      if (!gw->deals.contains(id)) return false;
      executed[x.orderId] = std::max(executed[x.orderId], x.cumQty);
    }
    for (const auto& p : placed) {
      const long reqId = reqid_of[p.orderid];
      const auto s = statuses.find(reqId);
      if (s == statuses.end()) return false;
      const auto want = expected_status(s->second.status);
      if (!want || !ended(*want) || executed[reqId] != s->second.filled) return false;
      const auto [status, filled] =
          p.record.read([](const Order& o) { return std::make_pair(o.status, o.filled_quantity); });
      if (status != *want || filled != std::llround(s->second.filled)) return false;
    }
    return true;
  };
  wait_for(std::chrono::seconds(60), settled);
  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - run_began).count();
  result.rss_end_kb = testing::resident_kb();
  result.threads_end = testing::thread_count();

  // ---- executions on the wire against the framework's deals ----
  const auto executions = tap->executions();
  const auto statuses = tap->statuses();
  std::this_thread::sleep_for(options.pause_before_checks);
  std::map<std::string, const PlacedOrder*> by_orderid;
  for (const auto& p : placed) {
    if (!by_orderid.emplace(p.orderid, &p).second) mismatch("order id twice: " + p.orderid);
  }
  result.executions = static_cast<long>(executions.size());
  for (const auto& [execId, x] : executions) {
    result.repeated_executions += x.reports - 1;
    const auto deal = gw->deals.try_get(execId);
    if (!deal) {
      mismatch(fmt("execution ", execId, " of order ", x.orderId, " became no deal"));
      continue;
    }
    const std::string orderid = std::to_string(x.permId);
    const auto order = by_orderid.find(orderid);
    if (deal->orderid != orderid) {
      mismatch(fmt("deal ", execId, " names order ", deal->orderid, ", the wire ", orderid));
    }
    if (deal->filled_quantity != static_cast<std::int64_t>(x.cumQty) ||
        deal->filled_avg_price != x.avgPrice) {
      mismatch(fmt("deal ", execId, ": ", deal->filled_quantity, " @ ", deal->filled_avg_price,
                   ", the wire ", x.cumQty, " @ ", x.avgPrice));
    }
    if (order == by_orderid.end()) {
      mismatch(fmt("deal ", execId, " of an order the soak did not place: ", orderid));
    } else {
      const Order o = order->second->record.get();
      if (deal->security != o.security || deal->direction != o.direction ||
          (x.side == "BOT") != (o.direction == Direction::LONG)) {
        mismatch(fmt("deal ", execId, " is not of its order's security and side"));
      }
    }
  }
  result.deals = static_cast<long>(gw->deals.size());
  for (const auto& dealid : gw->deals.keys()) {
    if (!executions.count(dealid)) mismatch("deal without an execution on the wire: " + dealid);
  }
  for (const auto& [reqId, kept] : gw->trading().kept_executions()) {
    mismatch(fmt(kept, " executions of order ", reqId, " never became deals"));
  }

  // ---- orders: the status twssim reported last, and the one its engine holds ----
  std::map<long, std::string> engine_status;
  sim->call([&](twssim::Core& core) {
    for (const auto& [orderid, reqId] : reqid_of) {
      if (const auto* s = core.orders.find(1, static_cast<int>(reqId))) {
        engine_status[reqId] = s->status;
      }
    }
  });
  std::set<long long> perm_ids;
  for (const auto& p : placed) {
    const auto reqId = reqid_of.find(p.orderid);
    if (reqId == reqid_of.end()) {
      mismatch("order " + p.orderid + " has no TWS order id");
      continue;
    }
    const Order o = p.record.get();
    const auto by_perm = gw->orders.try_get(p.orderid);
    const auto by_reqid = gw->orders.try_get(std::to_string(reqId->second));
    if (!by_perm || !by_reqid || !by_perm->same_record(p.record) ||
        !by_reqid->same_record(p.record)) {
      mismatch("order " + p.orderid + " is not the placed record under both its ids");
    }
    const auto wire = statuses.find(reqId->second);
    if (wire == statuses.end()) {
      mismatch("order " + p.orderid + " got no status report");
      continue;
    }
    const auto want = expected_status(wire->second.status);
    if (!want || o.status != *want || o.filled_quantity != std::llround(wire->second.filled)) {
      mismatch(fmt("order ", p.orderid, " stands ", o.status, " filled ", o.filled_quantity,
                   "; the wire said ", wire->second.status, " filled ", wire->second.filled));
    }
    if (engine_status[reqId->second] != wire->second.status) {
      mismatch(fmt("order ", p.orderid, ": twssim holds ", engine_status[reqId->second],
                   ", its last report said ", wire->second.status));
    }
    if (p.resting && wire->second.status != "Cancelled") {
      mismatch("resting order " + p.orderid + " was not cancelled: " + wire->second.status);
    }
    if (!want || !ended(*want)) {
      mismatch("order " + p.orderid + " still works after its cancel: " + wire->second.status);
    }
    if (!perm_ids.insert(wire->second.permId).second) {
      mismatch(fmt("permanent id ", wire->second.permId, " on two orders"));
    }
  }

  // ---- positions: the executions' sum per security ----
  // The positions come by a download of their own, apart from the executions' reports; so
  // the two must agree within a few downloads.
  std::vector<std::string> position_faults;
  const auto positions_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (bool first = true; first || std::chrono::steady_clock::now() < positions_deadline;
       first = false) {
    position_faults.clear();
    const auto positions = gw->get_all_broker_positions();
    std::map<std::string, double> net;  // by code
    for (const auto& [execId, x] : tap->executions()) {
      const auto order = by_orderid.find(std::to_string(x.permId));
      if (order == by_orderid.end()) continue;
      net[order->second->record.get().security.code] += x.side == "BOT" ? x.shares : -x.shares;
    }
    if (!positions) {
      position_faults.push_back("no positions at the end");
      continue;
    }
    // The latest record of each security: TWS reports a position whole, and the list may
    // hold older reports of it too (counted apart, see repeated_positions).
    std::map<std::string, double> reported;
    long repeated = 0;
    positions->read([&](const std::vector<PositionData>& all) {
      for (const auto& p : all) {
        if (reported.count(p.security.code)) ++repeated;
        reported[p.security.code] =
            p.direction == Direction::LONG ? double(p.quantity) : -double(p.quantity);
      }
      return 0;
    });
    result.repeated_positions = repeated;
    for (const auto& s : securities) {
      if (std::abs(reported[s.code] - net[s.code]) > 1e-9) {
        position_faults.push_back(fmt("position of ", s.code, " is ", reported[s.code],
                                      ", the executions sum to ", net[s.code]));
      }
    }
    if (position_faults.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const auto& fault : position_faults) mismatch(fault);
  for (const auto& e : tap->undecoded()) mismatch("the tap could not decode a frame: " + e);

  gw.reset();
  relay.reset();
  sim.reset();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return result;
}

inline std::string summary(const SoakResult& r) {
  return fmt(
      "orders=", r.orders, " cancels=", r.cancels, " executions=", r.executions, " deals=", r.deals,
      " mismatches=", r.mismatches, " repeated_executions=", r.repeated_executions,
      " repeated_positions=", r.repeated_positions, " account_requests=", r.account_requests,
      " account_misses=", r.account_misses, " failed_calls=", r.failed_calls,
      " quotes_read=", r.quotes_read, " bars_read=", r.bars_read, " rss_kb=", r.rss_start_kb, "->",
      r.rss_end_kb, " threads=", r.threads_start, "->", r.threads_end, " seconds=", r.seconds);
}

}  // namespace brokerlink::soak
