// The state every session shares: the instrument universe and its price models, the clock,
// the account and the order engine (all touched only on the server's loop thread), plus the
// rules and the recording, which other threads reach through the mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/account.h"
#include "sim/clock.h"
#include "sim/contract_details.h"
#include "sim/instrument.h"
#include "sim/order_engine.h"
#include "sim/order_groups.h"
#include "sim/price_model.h"
#include "sim/realism.h"
#include "sim/record_file.h"
#include "sim/scenario.h"
#include "sim/trade_log.h"
#include "sim/trading_hours.h"
#include "tws/records/contract.h"

namespace twssim {

class Session;

struct FiredRule {
  bool answer = true;
  bool drop = false;
  std::vector<nlohmann::json> before;
  std::vector<nlohmann::json> send;
};

class Core {
 public:
  Core(Scenario scenario, bool keep_recording);

  // Loop-thread state.
  Scenario scenario;
  std::vector<Instrument> universe;
  std::vector<PriceModel> models;  // parallel to universe
  Calendar calendar;
  std::vector<TradingHours> hours;  // parallel to universe, with exchange rules only
  Clock clock;
  Account account;
  OrderEngine orders;
  OrderGroups groups;  // parents and children, OCA groups, untransmitted orders
  TradeLog trades;
  // Each client id's next order id, as TWS keeps it: past the highest order id that
  // client id has used (across reconnects), else the scenario's first id.
  int next_order_id(int client_id) const;
  void order_id_used(int client_id, long order_id);
  std::map<int, Session*> sessions_by_client;
  std::optional<Realism> realism;  // set in the realism mode
  // After a reset: until then a start-API is answered with 326 (the old session's client
  // id is still in use while TWS tears it down).
  std::chrono::steady_clock::time_point in_use_until{};

  const PriceModel& model(const Instrument& instrument) const;
  std::int64_t now_seconds() const;
  QuoteValues quote(const Instrument& instrument, std::uint64_t sequence = 0) const;
  // Whether `instrument` trades now (never while the scenario halts it), or at some time in
  // [from, to); always without exchange rules.
  bool trading(const Instrument& instrument) const;
  bool trading_during(const Instrument& instrument, std::int64_t from, std::int64_t to) const;
  // With exchange rules, while the instrument's market is closed: when its last session
  // ended (the figures a closed market shows are from then). Otherwise none.
  std::optional<std::int64_t> closed_since(const Instrument& instrument) const;
  // With exchange rules and the market closed now: when it opens next, as TWS writes it
  // ("2027-01-04 09:30:00 US/Eastern"); nothing otherwise.
  std::optional<std::string> closed_until(const Instrument& instrument) const;
  // Sends order events to the sessions that own the orders (and keeps the day's trades).
  // In the realism mode reshaped first, as a live TWS varies them.
  void route(std::vector<OrderEvent> events);
  void account_changed();

  // Shared state, any thread.
  void add_rule(Rule rule);
  void clear_rules();
  // Marks matching rules as fired and returns what they ask for.
  FiredRule fire(const std::string& request, const nlohmann::json& decoded);
  void record(const nlohmann::json& line);
  std::vector<nlohmann::json> recorded() const;
  bool wait_recorded(const std::string& msg, std::size_t count,
                     std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable recorded_cv_;
  std::vector<Rule> rules_;
  bool keep_recording_;
  std::vector<nlohmann::json> recording_;
  std::unique_ptr<RecordFile> record_file_;
  std::map<int, int> next_order_ids_;  // loop thread
};

}  // namespace twssim
