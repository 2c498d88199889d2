// Start-up time: construction of a gateway (handshake and subscription pass) with 1, 10, 30
// and 100 Hong Kong stocks against an in-process twssim on loopback at real speed (one
// 5-second bar every 5 s), with its latency model, cold (no contract-details cache) and
// cached, each beside its pacing floor and the sequential pass in the same run.
//
// The floor is IB's message limit: every message the gateway sent during construction (as
// the simulator recorded them: requests and id draws alike) divided by 50 per second. The
// goal is a pass within 7 s of its floor. The simulator disconnects a client that sends more
// than 50 messages in a second, so a run that finishes also stayed inside the rate.
//
//   brokerlink_startup_bench [--sizes 1,10,30,100] [--sequential-max N] [--no-latency]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/tests/sim_support.h"
#include "sim/server.h"
#include "velkor_trader/config.h"
#include "velkor_trader/security.h"

namespace {

using brokerlink::BrokerLink;
using velkor_trader::Security;

constexpr double kLimit = 50.0;  // IB's outgoing messages per second

struct Args {
  std::vector<int> sizes = {1, 10, 30, 100};
  int sequential_max = 1'000'000;  // sizes above it skip the (slow) sequential pass
  bool latency = true;
  // The simulator's clock (epoch seconds) with its exchange rules: a Sunday against a weekday.
  std::optional<std::int64_t> clock;
};

Args parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&] {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return std::string(argv[++i]);
    };
    if (arg == "--sizes") {
      a.sizes.clear();
      std::stringstream list(value());
      for (std::string n; std::getline(list, n, ',');) a.sizes.push_back(std::stoi(n));
    } else if (arg == "--sequential-max") {
      a.sequential_max = std::stoi(value());
    } else if (arg == "--no-latency") {
      a.latency = false;
    } else if (arg == "--clock") {
      a.clock = std::stoll(value());
    } else {
      std::fprintf(stderr,
                   "usage: brokerlink_startup_bench [--sizes 1,10,30,100] [--sequential-max N] "
                   "[--no-latency] [--clock EPOCH]\n");
      std::exit(2);
    }
  }
  return a;
}

int max_size(const Args& a) {
  int n = 0;
  for (int s : a.sizes) n = std::max(n, s);
  return n;
}

twssim::Scenario universe(int count, bool latency, std::optional<std::int64_t> clock) {
  twssim::Scenario s;
  if (clock) {
    s.replay_start = *clock;
    s.exchange_rules = true;
  }
  for (int i = 0; i < count; ++i) {
    const std::string symbol = std::to_string(10000 + i);
    auto instrument = brokerlink::testing::sehk_stock_instrument(symbol, 900000 + i);
    instrument.update({{"valid_exchanges", "SEHK"},
                       {"trading_hours", "0930-1200,1300-1600"},
                       {"base_price", 10.0 + i * 0.01}});
    s.instruments.push_back(std::move(instrument));
  }
  // IB's message rate is enforced; the ceilings of lines and streams are not, since the
  // pass opens as many as there are securities (past 50 streams TWS would refuse).
  s.limits.messages_per_second = 50;
  if (latency)
    s.latency =
        twssim::parse_latency("contract_details=80,history=300,first_tick=40,realtime_bar=20");
  return s;
}

struct Run {
  double seconds = 0;
  std::size_t messages = 0;
  std::size_t warnings = 0;
};

int next_client_id = 1;

// Messages the simulator recorded from one client. Counted by client id, as the cancels an
// earlier gateway's close sent can still be recorded after the next one has started.
std::size_t messages_of(const twssim::Server& sim, int client_id) {
  std::size_t n = 0;
  for (const auto& line : sim.recorded()) {
    if (line.value("clientId", -1) == client_id) ++n;
  }
  return n;
}

Run construct(twssim::Server& sim, const std::vector<Security>& securities,
              const std::filesystem::path& cache_dir, bool sequential) {
  brokerlink::BrokerLinkSetup setup;
  const int client_id = next_client_id++;
  setup.ib = brokerlink::testing::sim_settings(sim.port(), client_id);
  setup.cache_dir = cache_dir;
  setup.sequential_subscription = sequential;
  auto warnings = std::make_shared<std::size_t>(0);
  setup.console = [warnings](std::string_view line) {
    if (line.find("WARNING") != std::string_view::npos) ++*warnings;
  };
  const auto began = std::chrono::steady_clock::now();
  auto gw =
      std::make_unique<BrokerLink>(securities, "Ib", std::nullopt, std::nullopt,
                                   velkor_trader::base_fees(), velkor_trader::Options{}, setup);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  r.messages = messages_of(sim, client_id);
  r.warnings = *warnings;
  gw->close();
  return r;
}

void print(int n, const char* cache, const Run& overlapped, const Run* sequential) {
  const double floor = static_cast<double>(overlapped.messages) / kLimit;
  std::printf(
      "%4d securities %-6s  %5zu msgs  floor %5.1f s  overlapped %6.1f s (floor +%4.1f s)%s", n,
      cache, overlapped.messages, floor, overlapped.seconds, overlapped.seconds - floor,
      overlapped.warnings ? "  WARNINGS" : "");
  if (sequential) {
    std::printf("  sequential %6.1f s (%zu msgs)%s\n", sequential->seconds, sequential->messages,
                sequential->warnings ? "  WARNINGS" : "");
  } else {
    std::printf("  sequential skipped (--sequential-max)\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parse(argc, argv);
  velkor_trader::VelkorTraderConfig config;
  config.TIME_STEP = 60'000;
  config.DATA_PATH = {{"kline", "data/kline"}};
  velkor_trader::set_velkor_trader_config(config);

  twssim::ServerOptions options;
  options.scenario = universe(max_size(args), args.latency, args.clock);
  twssim::Server sim(std::move(options));
  sim.start();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("brokerlink-startup-bench-" + std::to_string(::getpid()));
  std::printf(
      "twssim at real speed on 127.0.0.1:%d, latency %s; pacing floor = messages / 50 per s\n",
      sim.port(),
      args.latency ? "contract_details=80,history=300,first_tick=40,realtime_bar=20 ms" : "off");
  int exit_code = 0;
  for (int n : args.sizes) {
    std::vector<Security> securities;
    for (int i = 0; i < n; ++i) {
      securities.push_back(
          velkor_trader::Stock("HK." + std::to_string(10000 + i), velkor_trader::Exchange::SEHK));
    }
    const bool with_sequential = n <= args.sequential_max;
    for (const bool cached : {false, true}) {
      // Each pass starts from the cache state it is measured in: a cold one from none.
      const auto overlapped_dir = dir / ("o" + std::to_string(n));
      const auto sequential_dir = dir / ("s" + std::to_string(n));
      if (!cached) {
        std::filesystem::remove_all(overlapped_dir);
        std::filesystem::remove_all(sequential_dir);
      }
      const Run o = construct(sim, securities, overlapped_dir, false);
      Run s;
      if (with_sequential) s = construct(sim, securities, sequential_dir, true);
      print(n, cached ? "cached" : "cold", o, with_sequential ? &s : nullptr);
      const double floor = static_cast<double>(o.messages) / kLimit;
      if (o.seconds > floor + 7.0) exit_code = 1;
    }
  }
  std::filesystem::remove_all(dir);
  return exit_code;
}
