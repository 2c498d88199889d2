// Ticks through the whole gateway, Release build: twssim blasts pre-encoded tick-price
// frames over loopback, first to a bare EClient that only counts them, then to gateways
// subscribed to 1 and to 1000 securities, which turn every frame into a quote and an
// order book and publish both. The same stream for each, one after the other in one run,
// so the gateway's own cost per tick is the difference to the bare client's. Each stream
// runs a few times and the fastest counts, as the machine is shared. Heap allocations are
// counted over every blast (the whole process: the end marker's console line allocates a
// little, the ticks nothing), and one more run has a framework thread polling get_quote in
// a loop meanwhile (taking turns with the runs without it), to show what readers cost the
// tick path.
//
//   brokerlink_ticks_bench [frames per run, default 10000000] [runs, default 5]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/tests/sim_support.h"
#include "sim/price_grid.h"
#include "sim/server.h"
#include "tws/bench/counting_allocator.h"
#include "tws/client/eclient.h"
#include "tws/messages/ewrapper.h"
#include "velkor_trader/config.h"

namespace {

using brokerlink::BrokerLink;
using brokerlink::BrokerLinkSetup;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kMarker = "end of blast";

// Blasts `frames` frames for `ids` to the client, then a marker error line; returns when
// `seen` turned true. Once a blast has begun, what is queued after it waits for its last
// byte, so the marker follows a moment later, when the blast is surely under way.
struct Blast {
  double seconds = 0;
  long long allocs = 0;  // in the whole process while it ran
};
Blast blast(twssim::Server& sim, int client_id, const std::vector<long>& ids, std::uint64_t frames,
            std::atomic<bool>& seen) {
  seen.store(false, std::memory_order_release);
  const long long allocs = tws::bench::allocations.load(std::memory_order_relaxed);
  const auto start = Clock::now();
  sim.send(client_id, Json{{"blast", {{"reqIds", ids}, {"count", frames}}}});
  std::this_thread::sleep_for(20ms);
  sim.send(client_id, Json{{"error", {{"id", -1}, {"code", 2104}, {"message", kMarker}}}});
  while (!seen.load(std::memory_order_acquire)) std::this_thread::sleep_for(100us);
  return {std::chrono::duration<double>(Clock::now() - start).count(),
          tws::bench::allocations.load(std::memory_order_relaxed) - allocs};
}

// The fastest of `runs` blasts; allocations are the most any of them made.
template <class Run>
Blast fastest(int runs, Run&& run) {
  Blast best{1e300, 0};
  for (int i = 0; i < runs; ++i) {
    const Blast b = run();
    best.allocs = std::max(best.allocs, b.allocs);
    best.seconds = std::min(best.seconds, b.seconds);
  }
  return best;
}

// The bid and ask each id's last frames of a blast carry (0 where none came): the blast
// repeats one run of kBlastFrames frames, frame m for ids[m % ids], BID when m is even.
constexpr std::uint64_t kBlastFrames = 4096;
struct LastPrices {
  double bid = 0, ask = 0;
};
std::vector<LastPrices> last_prices(std::size_t ids, std::uint64_t frames) {
  std::vector<LastPrices> last(ids);
  const std::uint64_t window = std::min<std::uint64_t>(frames, 2 * kBlastFrames + 2 * ids);
  for (std::uint64_t k = frames; k-- > frames - window;) {
    const std::uint64_t m = k % kBlastFrames;
    auto& l = last[m % ids];
    const double price = twssim::snap_to_tick(100 + 0.01 * static_cast<double>(m % 100), 0.01);
    double& slot = m % 2 ? l.ask : l.bid;
    if (slot == 0) slot = price;
  }
  return last;
}

class CountingWrapper : public tws::EWrapper {
 public:
  void tickPrice(tws::TickerId, tws::TickType, double price, const tws::TickAttrib&) override {
    ++prices;
    sum += price;
  }
  void tickSize(tws::TickerId, tws::TickType, tws::Decimal) override { ++sizes; }
  void error(int, long long, int, const std::string& text, const std::string&) override {
    if (text == kMarker) marker.store(true, std::memory_order_release);
  }
  long long prices = 0, sizes = 0;
  double sum = 0;
  std::atomic<bool> marker{false};
};

Blast bare_client(twssim::Server& sim, const std::vector<long>& ids, std::uint64_t frames,
                  int runs) {
  CountingWrapper wrapper;
  tws::EClient client(wrapper);
  client.setMaxMessagesPerSecond(0);
  if (!client.connect("127.0.0.1", sim.port(), 90)) {
    std::fprintf(stderr, "bare client: connect failed\n");
    std::exit(1);
  }
  std::thread loop([&] { client.run(); });
  while (sim.clients().size() < 1) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // the greeting's messages are through
  const Blast b = fastest(runs, [&] { return blast(sim, 90, ids, frames, wrapper.marker); });
  if (static_cast<std::uint64_t>(wrapper.prices) != frames * static_cast<std::uint64_t>(runs)) {
    std::fprintf(stderr, "bare client: %lld of %llu frames\n", wrapper.prices,
                 static_cast<unsigned long long>(frames) * static_cast<unsigned long long>(runs));
    std::exit(1);
  }
  client.disconnect();
  loop.join();
  return b;
}

struct GatewayRun {
  Blast alone;                // nothing else reads the gateway
  Blast polled;               // a framework thread calls get_quote in a loop meanwhile
  double polls = 0;           // get_quote calls per second during the polled runs
  double second_read_ns = 0;  // the second of two back-to-back get_quote calls, median
  bool published = false;
};

GatewayRun gateway(twssim::Server& sim, int securities, std::uint64_t frames, int client_id,
                   const std::filesystem::path& cache, int runs, bool poll) {
  std::vector<velkor_trader::Security> list;
  for (int i = 0; i < securities; ++i) {
    char code[16];
    std::snprintf(code, sizeof code, "US.S%04d", i);
    list.push_back(velkor_trader::Stock(code, velkor_trader::Exchange::SMART));
  }
  std::atomic<bool> marker{false};
  BrokerLinkSetup setup;
  setup.timeouts.ib_wait = 5s;
  setup.timeouts.settle = 0ms;
  setup.max_messages_per_second = 0;
  setup.cache_dir = cache;
  setup.ib = brokerlink::testing::sim_settings(sim.port(), client_id);
  setup.console = [&](std::string_view line) {
    if (line.find(kMarker) != std::string_view::npos) marker.store(true, std::memory_order_release);
  };
  auto gw = std::make_unique<BrokerLink>(list, "Ib", std::nullopt, std::nullopt,
                                         velkor_trader::base_fees(), velkor_trader::Options{},
                                         std::move(setup));
  std::vector<long> ids;
  for (const auto& s : list) ids.push_back(*gw->market_data().request_id(s));
  GatewayRun run;
  run.alone = Blast{1e300, 0};
  run.polled = Blast{1e300, 0};
  double polled_seconds = 0, polls = 0;
  // Alone and polled by turns, so that both meet the same load on a shared machine.
  for (int i = 0; i < runs; ++i) {
    const Blast alone = blast(sim, client_id, ids, frames, marker);
    run.alone.seconds = std::min(run.alone.seconds, alone.seconds);
    run.alone.allocs = std::max(run.alone.allocs, alone.allocs);
    if (!poll) continue;
    std::atomic<bool> stop{false};
    std::atomic<long long> calls{0};
    std::thread reader([&] {
      long long n = 0;
      double sum = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const auto q = gw->get_quote(list[0]);
        sum += q ? q->bid_price : 0;
        ++n;
      }
      calls.store(n + (sum < 0 ? 1 : 0));
    });
    const Blast polled = blast(sim, client_id, ids, frames, marker);
    stop.store(true);
    reader.join();
    run.polled.seconds = std::min(run.polled.seconds, polled.seconds);
    polled_seconds += polled.seconds;
    polls += static_cast<double>(calls.load());
  }
  if (poll) {
    run.polls = polls / polled_seconds;
    // A strategy that reads one security twice in a row: what the second read costs.
    std::vector<double> seconds;
    double sum = 0;
    for (int k = 0; k < 20'000; ++k) {
      sum += gw->get_quote(list[0])->bid_price;
      const auto t0 = std::chrono::steady_clock::now();
      sum += gw->get_quote(list[0])->bid_price;
      seconds.push_back(
          std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(seconds.begin(), seconds.begin() + seconds.size() / 2, seconds.end());
    run.second_read_ns = seconds[seconds.size() / 2] + (sum < 0 ? 1 : 0);
  }
  // Every security's published quote holds the prices of its last frames: all were read.
  const auto last = last_prices(ids.size(), frames);
  run.published = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto q = gw->quote.try_get(list[i]);
    const bool bid_ok = last[i].bid == 0 || (q && q->bid_price == last[i].bid);
    const bool ask_ok = last[i].ask == 0 || (q && q->ask_price == last[i].ask);
    run.published = run.published && bid_ok && ask_ok;
  }
  gw->close();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000ULL;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  constexpr int kMany = 1000;

  velkor_trader::VelkorTraderConfig config;
  config.TIME_STEP = 60'000;
  config.DATA_PATH = {{"kline", "data/kline"}};
  velkor_trader::set_velkor_trader_config(config);

  // 1000 stocks beside the built-in ones. Each subscription step is answered once by a
  // script (a bid and an ask, one 5-second bar), so no stream but the blast runs.
  twssim::ServerOptions options;
  options.keep_recording = false;
  options.scenario.instruments = Json::array();
  for (int i = 0; i < kMany; ++i) {
    char symbol[16];
    std::snprintf(symbol, sizeof symbol, "S%04d", i);
    options.scenario.instruments.push_back({{"con_id", 900000 + i},
                                            {"symbol", symbol},
                                            {"sec_type", "STK"},
                                            {"exchange", "SMART"},
                                            {"primary_exchange", "NASDAQ"},
                                            {"currency", "USD"},
                                            {"local_symbol", symbol},
                                            {"min_tick", 0.01},
                                            {"base_price", 100}});
  }
  twssim::Server sim(std::move(options));
  sim.add_rule(twssim::Rule::from_json(Json::parse(R"({"on": "reqMktData", "answer": false,
      "send": [{"tick_price": {"field": 1, "price": 99.5, "size": 1}},
               {"tick_price": {"field": 2, "price": 99.6, "size": 1}}]})")));
  sim.add_rule(twssim::Rule::from_json(Json::parse(R"({"on": "reqRealTimeBars", "answer": false,
      "send": [{"realtime_bar": {"open": 1}}]})")));
  sim.start();

  const auto cache = std::filesystem::temp_directory_path() /
                     ("brokerlink-ticks-bench-" + std::to_string(::getpid()));

  std::vector<long> one_id{1};
  const Blast bare = bare_client(sim, one_id, frames, runs);
  const GatewayRun one = gateway(sim, 1, frames, 1, cache, runs, true);
  const GatewayRun many = gateway(sim, kMany, frames, 2, cache, runs, false);
  std::filesystem::remove_all(cache);

  const double n = static_cast<double>(frames);
  const double bare_ns = bare.seconds / n * 1e9, one_ns = one.alone.seconds / n * 1e9,
               many_ns = many.alone.seconds / n * 1e9, polled_ns = one.polled.seconds / n * 1e9;
  const double own_one = one_ns - bare_ns, own_many = many_ns - bare_ns;
  std::printf("frames per run: %llu (each a tickPrice and its tickSize), fastest of %d runs\n",
              static_cast<unsigned long long>(frames), runs);
  std::printf("bare client              : %6.2f M ticks/s  %6.1f ns/tick\n", n / bare.seconds / 1e6,
              bare_ns);
  std::printf(
      "gateway,    1 security   : %6.2f M ticks/s  %6.1f ns/tick  (gateway's own %5.1f "
      "ns/tick)%s\n",
      n / one.alone.seconds / 1e6, one_ns, own_one, one.published ? "" : "  FRAMES MISSING");
  std::printf(
      "gateway, %4d securities : %6.2f M ticks/s  %6.1f ns/tick  (gateway's own %5.1f "
      "ns/tick)%s\n",
      kMany, n / many.alone.seconds / 1e6, many_ns, own_many,
      many.published ? "" : "  FRAMES MISSING");
  std::printf(
      "gateway,    1 security, a thread polling get_quote (%.2f M calls/s): %6.1f ns/tick, "
      "%+.1f %% on the tick path\n",
      one.polls / 1e6, polled_ns, (polled_ns / one_ns - 1) * 100);
  std::printf("two back-to-back get_quote calls on one security: the second %.0f ns (median)\n",
              one.second_read_ns);
  std::printf("per-tick cost %d/1: %.2f x\n", kMany, many_ns / one_ns);
  // The end marker's error line allocates in the client and the console; the rest is ticks.
  const auto per_tick = [&](long long allocs) { return static_cast<double>(allocs) / n; };
  std::printf(
      "heap allocations per blast (whole process): bare client %lld, gateway 1 security %lld, "
      "%d securities %lld; per tick %.7f / %.7f / %.7f\n",
      bare.allocs, one.alone.allocs, kMany, many.alone.allocs, per_tick(bare.allocs),
      per_tick(one.alone.allocs), per_tick(many.alone.allocs));
  const bool cheap = own_one <= 40 && own_many <= 60;
  // A handful per blast beyond the client's is the gateway's console line for the marker;
  // one allocation per tick would be millions.
  const bool no_allocs =
      one.alone.allocs - bare.allocs < 100 && many.alone.allocs - bare.allocs < 100;
  const bool readers = polled_ns <= one_ns * 1.1;
  const bool second_read = one.second_read_ns <= 300;
  std::printf(
      "goals: gateway's own <= 40 ns (1) and <= 60 ns (%d) %s; no allocation per tick %s; "
      "polling reader <= +10 %% %s; second of two reads <= 300 ns %s\n",
      kMany, cheap ? "met" : "NOT MET", no_allocs ? "met" : "NOT MET", readers ? "met" : "NOT MET",
      second_read ? "met" : "NOT MET");
  return cheap && no_allocs && readers && one.published && many.published ? 0 : 1;
}
