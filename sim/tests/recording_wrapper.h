// An EWrapper for the simulator's tests: every callback becomes one JSON event in arrival
// order, and the test thread waits for events with a time-out. Paired with an EClient whose
// loop runs on its own thread, it drives the simulator exactly as the gateway does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/tests/contracts.h"
#include "tws/client/eclient.h"
#include "tws/messages/forwarding_wrapper.h"

namespace twssim::testing {

using Json = nlohmann::json;

// The events, and the sink that turns each callback into one: {"cb": name, then each
// argument under its name, a record's members flattened in}. Decimals are their text.
class EventLog {
 public:
  // Events so far.
  std::vector<Json> events() const;
  // Waits until `count` events named `cb` (and passing `where`, when given) arrived.
  std::vector<Json> wait(const std::string& cb, std::size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5),
                         std::function<bool(const Json&)> where = {}) const;
  // The events named `cb` that arrived so far.
  std::vector<Json> of(const std::string& cb) const;

  template <class Callback, class... Args>
  void operator()(Callback, const Args&... args) {
    Json event{{"cb", Callback::name}};
    std::size_t i = 0;
    (put(event, Callback::name, Callback::args[i++], args), ...);
    push(std::move(event));
  }

 private:
  // The key of an argument or member: the tests' short names where they have one.
  static std::string key(std::string_view callback, std::string_view name);
  template <class T>
  static void put(Json& event, std::string_view callback, std::string_view name, const T& v) {
    if constexpr (requires { members(event, v); })
      members(event, v);
    else if constexpr (std::is_same_v<T, tws::Decimal>)
      event[key(callback, name)] = v.to_string();
    else if constexpr (requires { item(v.front()); }) {
      Json list = Json::array();
      for (const auto& x : v) list.push_back(item(x));
      event[key(callback, name)] = std::move(list);
    } else
      event[key(callback, name)] = v;
  }
  static void members(Json& e, const tws::TickAttrib& a);
  static void members(Json& e, const tws::TickAttribLast& a);
  static void members(Json& e, const tws::TickAttribBidAsk& a);
  static void members(Json& e, const tws::Contract& c);
  static void members(Json& e, const tws::ContractDetails& d);
  static void members(Json& e, const tws::Order& o);
  static void members(Json& e, const tws::OrderState& s);
  static void members(Json& e, const tws::Execution& x);
  static void members(Json& e, const tws::CommissionAndFeesReport& r);
  static void members(Json& e, const tws::BarData& b);
  // An element of a list of ticks or histogram entries, as one object.
  static Json item(const tws::HistoricalTick& t);
  static Json item(const tws::HistoricalTickBidAsk& t);
  static Json item(const tws::HistoricalTickLast& t);
  static Json item(const tws::HistogramEntry& h);

  void push(Json event);
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Json> events_;
};

// An EWrapper for the simulator's tests: every callback becomes one event in arrival order.
class RecordingWrapper : public EventLog, public tws::messages::ForwardingWrapper<EventLog> {
 public:
  RecordingWrapper() : ForwardingWrapper(static_cast<EventLog&>(*this)) {}
};

// An EClient connected to the simulator with its message loop on its own thread.
class Connection {
 public:
  Connection(int port, int client_id);
  ~Connection();
  tws::EClient& client() { return client_; }
  RecordingWrapper& events() { return wrapper_; }
  bool connected() const { return connected_; }

 private:
  RecordingWrapper wrapper_;
  tws::EClient client_{wrapper_};
  bool connected_ = false;
  std::thread loop_;
};

}  // namespace twssim::testing
