// The fixture of the simulator tests that drive it through our EClient over loopback: a
// server with a chosen scenario, and connections to it that have seen the start-up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "sim/server.h"
#include "sim/tests/recording_wrapper.h"

namespace twssim::testing {

using namespace std::chrono_literals;

// Negative waits ("nothing arrives") only need to outlast a loopback round trip.
constexpr auto kQuiet = 300ms;

// Event filters: the events of one request id, or of one order.
inline auto of_id(long id) {
  return [id](const Json& e) { return e["id"] == id; };
}
inline auto of_order(long id) {
  return [id](const Json& e) { return e["orderId"] == id; };
}

// Request `id` was answered by one error, `code` (with exactly `text`, when one is given).
inline void expect_refused(Connection& c, long id, int code, const std::string& text = {}) {
  const auto errors = c.events().wait("error", 1, 5s, of_id(id));
  ASSERT_EQ(errors.size(), 1u) << "one error for request " << id;
  EXPECT_EQ(errors[0]["code"], code);
  if (!text.empty()) {
    EXPECT_EQ(errors[0]["text"], text);
  }
}

class SimTest : public ::testing::Test {
 protected:
  void start(Scenario scenario = {}) {
    ServerOptions options;
    options.scenario = std::move(scenario);
    server = std::make_unique<Server>(std::move(options));
    server->start();
  }
  std::unique_ptr<Connection> connect(int client_id) {
    auto c = std::make_unique<Connection>(server->port(), client_id);
    EXPECT_TRUE(c->connected());
    c->events().wait("error", 1, 5s, [](const Json& e) { return e["code"] == 2158; });
    return c;
  }
  // A simulator whose quotes stream as fast as they are read (orders fill at once).
  void start_fast() {
    Scenario s;
    s.tick_interval = std::chrono::milliseconds(0);
    start(std::move(s));
  }
  // Drops `c` and connects its client id again once the simulator has let go of it.
  void reconnect(std::unique_ptr<Connection>& c, int client_id) {
    c.reset();
    for (int tries = 0; tries < 250; ++tries) {
      const auto ids = server->clients();
      if (std::find(ids.begin(), ids.end(), client_id) == ids.end()) break;
      std::this_thread::sleep_for(20ms);
    }
    c = connect(client_id);
  }
  // Once the simulator has read the `cancel` request, no more `cb` events arrive on `c`
  // (beyond those already on their way).
  void expect_stopped(Connection& c, const char* cancel, const char* cb) {
    ASSERT_TRUE(server->wait_recorded(cancel, 1, 5s));
    std::this_thread::sleep_for(50ms);
    const auto before = c.events().of(cb).size();
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(c.events().of(cb).size(), before) << cb << " after " << cancel;
  }
  static Rule rule(const char* text) { return Rule::from_json(Json::parse(text)); }
  static tws::Order order(const char* action, const char* type, double qty,
                          double limit = tws::UNSET_DOUBLE) {
    tws::Order o;
    o.action = action;
    o.orderType = type;
    o.totalQuantity = tws::Decimal::from_double(qty);
    o.lmtPrice = limit;
    o.tif = "DAY";
    return o;
  }
  std::unique_ptr<Server> server;
};

}  // namespace twssim::testing

namespace twssim {
using testing::SimTest;
}  // namespace twssim
