// The fixture of the simulator tests that drive it through our EClient over loopback: a
// server with a chosen scenario, and connections to it that have seen the start-up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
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
