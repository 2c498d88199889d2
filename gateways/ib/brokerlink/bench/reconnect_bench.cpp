// How fast a reconnecting gateway is whole again after TWS's restart: twssim resets (every
// client dropped, connections refused for a while), the gateway retries every 10 ms, and the
// clock starts when twssim accepts again. Printed per run: until the handshake, until the
// first security's quote moves, until every security's quote moved, until every subscription
// was asked again (the "Resubscribed" line, after the outage's bars were refilled) and until
// the executions and orders were reconciled. With the client's real pacing (50 messages a
// second) unless a third argument sets another.
//   brokerlink_reconnect_bench [runs] [securities list, e.g. 1,100] [messages per second]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateways/ib/brokerlink/tests/soak.h"

namespace {

using Clock = std::chrono::steady_clock;
using brokerlink::BrokerLink;
using brokerlink::BrokerLinkSetup;

// Console lines with their arrival times.
class Lines {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(Clock::now(), std::string(line));
  }
  // The first line at or after `from` holding `part`.
  std::optional<Clock::time_point> first(std::string_view part, Clock::time_point from) const {
    std::lock_guard lock(mu_);
    for (const auto& [t, l] : lines_)
      if (t >= from && l.find(part) != std::string::npos) return t;
    return std::nullopt;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

double ms(Clock::time_point from, std::optional<Clock::time_point> to) {
  if (!to) return -1;
  return std::chrono::duration<double, std::milli>(*to - from).count();
}

void run(int securities, int runs, int pacing) {
  namespace fs = std::filesystem;
  velkor_trader::VelkorTraderConfig config;
  config.TIME_STEP = 60'000;
  velkor_trader::set_velkor_trader_config(config);
  const fs::path dir =
      fs::temp_directory_path() /
      ("brokerlink-reconnect-" + std::to_string(::getpid()) + "-" + std::to_string(securities));
  twssim::ServerOptions sim_options;
  sim_options.keep_recording = false;
  sim_options.scenario.replay_start = 1797903000;
  sim_options.scenario.replay_speed = 60;
  sim_options.scenario.instruments = brokerlink::soak::soak_instruments(securities);
  const std::string account = sim_options.scenario.account.id;
  twssim::Server sim(std::move(sim_options));
  sim.start();

  Lines lines;
  BrokerLinkSetup setup;
  setup.timeouts.ib_wait = std::chrono::seconds(30);
  setup.timeouts.settle = {};
  setup.timeouts.reconnect_backoff = {std::chrono::milliseconds(10)};
  setup.max_messages_per_second = pacing;
  setup.cache_dir = dir / "cache";
  setup.console = [&](std::string_view l) { lines.add(l); };
  setup.ib = brokerlink::testing::sim_settings(sim.port(), 1, account);
  setup.ib->set("reconnect", true);
  const auto list = brokerlink::soak::soak_securities(securities);
  BrokerLink gw(list, "Ib", std::nullopt, std::nullopt, velkor_trader::base_fees(), {},
                std::move(setup));

  for (int r = 1; r <= runs; ++r) {
    for (const auto& s : list)
      while (!gw.get_quote(s)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    constexpr auto kDown = std::chrono::milliseconds(500);
    twssim::Reset reset;
    reset.down = kDown;
    reset.in_use = {};
    const auto asked = Clock::now();
    sim.reset(reset);
    const auto accepting = asked + kDown;  // the listener reopens on the loop's next pass
    while (!lines.first("Reconnected to TWS", asked))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto reconnected = *lines.first("Reconnected to TWS", asked);
    std::map<std::string, std::optional<velkor_trader::Quote>> before;
    for (const auto& s : list) before[s.code] = gw.get_quote(s);
    std::optional<Clock::time_point> first_quote, all_quotes;
    std::map<std::string, bool> moved;
    const auto give_up = Clock::now() + std::chrono::seconds(120);
    while (!all_quotes && Clock::now() < give_up) {
      for (const auto& s : list) {
        if (moved[s.code]) continue;
        if (gw.get_quote(s) != before[s.code]) {
          moved[s.code] = true;
          if (!first_quote) first_quote = Clock::now();
        }
      }
      if (moved.size() == list.size() &&
          std::all_of(moved.begin(), moved.end(), [](const auto& m) { return m.second; }))
        all_quotes = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (!lines.first("Reconciled", asked) && Clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::printf(
        "securities=%d run=%d accept->reconnected_ms=%.0f accept->first_quote_ms=%.0f "
        "accept->all_quotes_ms=%.0f accept->all_resubscribed_ms=%.0f accept->reconciled_ms=%.0f\n",
        securities, r, ms(accepting, reconnected), ms(accepting, first_quote),
        ms(accepting, all_quotes), ms(accepting, lines.first("Resubscribed", asked)),
        ms(accepting, lines.first("Reconciled", asked)));
    std::fflush(stdout);
  }
  gw.close();
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<int> sizes;
  std::stringstream list(argc > 2 ? argv[2] : "1,100");
  for (std::string item; std::getline(list, item, ',');) sizes.push_back(std::atoi(item.c_str()));
  const int pacing = argc > 3 ? std::atoi(argv[3]) : 50;
  std::printf("reconnect: runs=%d pacing=%d messages/s, twssim down 500 ms, retry every 10 ms\n",
              runs, pacing);
  for (int n : sizes) run(n, runs, pacing);
  return 0;
}
