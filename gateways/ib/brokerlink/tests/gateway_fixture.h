// The gateway against a real twssim on a loopback port: the fixture starts the simulator
// in-process with a scenario, points a gateway at it with short time-outs, records the
// gateway's console lines, and keeps the contract-details cache in a fresh directory.
// Socket, threads and codec are the real ones; only the broker is simulated.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/tests/sim_support.h"
#include "sim/server.h"

namespace brokerlink::testing {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Console lines of one gateway, in order; safe from both threads.
class ConsoleRecorder {
 public:
  void add(std::string_view line);
  std::vector<std::string> lines() const;
  // Lines holding `part`.
  std::vector<std::string> matching(std::string_view part) const;
  // Waits until a line holding `part` arrived; false on time-out.
  bool wait_for(std::string_view part, std::chrono::milliseconds timeout = 30s) const;
  std::function<void(std::string_view)> sink();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<std::string> lines_;
};

// Securities the simulator knows out of the box.
Security hk_stock();     // HK.01157 on SEHK
Security us_stock();     // US.AAPL on SMART
Security fx_pair();      // EUR.USD on IDEALPRO
Security crypto_pair();  // CC.BTCUSD on PAXOS

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the simulator (call once, before make()).
  void start_sim(twssim::Scenario scenario);
  // The simulator's defaults. (Not a default argument: GCC 12 at -O2 warns falsely about
  // the temporary scenario it makes in every caller.)
  void start_sim();
  // Settings that point at the simulator: host, port, clientid, broker_account.
  Options ib_options(int client_id = 1) const;
  // Short waits for tests; time-out tests shorten further.
  static Timeouts test_timeouts();
  BrokerLinkSetup test_setup(int client_id = 1);
  // test_setup() with one wait set apart: setup_with(&Timeouts::permid_wait, 100ms).
  BrokerLinkSetup setup_with(std::chrono::milliseconds Timeouts::*wait,
                             std::chrono::milliseconds value);
  std::unique_ptr<BrokerLink> make(std::vector<Security> securities, Options options = {},
                                   std::optional<BrokerLinkSetup> setup = {});

  static twssim::Rule rule(const char* json);
  // Waits (up to a second) until the simulator let go of every connection: it runs in this
  // process, so its side of a closed connection counts among the descriptors.
  void wait_sim_idle() const;
  // A market replayed at 60x from a fixed start: a subscription's first 5-second bar comes
  // at once and a minute bar closes every second.
  static twssim::Scenario replayed_market();
  // Decoded client messages named `msg` that the simulator recorded.
  std::vector<Json> recorded(const std::string& msg) const;

  std::unique_ptr<twssim::Server> sim;
  ConsoleRecorder console;
  std::filesystem::path work_dir;  // fresh per test; holds the cache
  std::filesystem::path cache_dir;
  std::string account = "DU1234567";
};

// Polls `check` until it holds; false when it still does not after `limit`.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The message of the E that `call` throws; a failure, and "", when it throws nothing.
template <class E, class Call>
std::string thrown_what(Call call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing was thrown";
  return {};
}

// Whether `text` has the shape of `form`: each 'd' of `form` a digit, any other character
// itself ("dd:dd:dd" fits "09:30:05"). Tests use it where std::regex would serve: GCC 12 warns
// of an uninitialised use inside <regex> at -O2, and the build treats warnings as errors.
inline bool fits_form(std::string_view text, std::string_view form) {
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (form[i] == 'd' ? !digit : text[i] != form[i]) return false;
  }
  return true;
}

// Open descriptors of this process now (with thread_count(), to show nothing is left behind).
int open_fd_count();

}  // namespace brokerlink::testing
