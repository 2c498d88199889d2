// Bar figures of a gateway subscribed to 1000 securities on an in-process twssim: the
// resident set once every security holds a trading day of 1-minute bars aggregated from
// 5-second bars (target: under 200 MB), then the rate of the realtime handler, which
// buffers, closes and appends bars under the bar lock (target: 1 M bars per second).
// The day's bars go through the handler itself, in stamp order across the securities, as
// TWS would deliver them; decoding frames is tws_bench's figure, not this one's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/tests/sim_support.h"
#include "sim/server.h"
#include "velkor_trader/config.h"
#include "velkor_trader/security.h"

namespace {

using brokerlink::BrokerLink;
using velkor_trader::Bar;
using velkor_trader::Security;

constexpr int kSecurities = 1000;

double mb(long kb) {
  return static_cast<double>(kb) / 1024.0;
}

// Hong Kong stocks HK.10000 ... with one scripted quote and one 5-second bar each, so the
// subscription pass waits on nothing; no stream runs afterwards.
twssim::Scenario universe() {
  twssim::Scenario s;
  for (int i = 0; i < kSecurities; ++i) {
    const std::string symbol = std::to_string(10000 + i);
    auto instrument = brokerlink::testing::sehk_stock_instrument(symbol, 900000 + i);
    instrument.update({{"valid_exchanges", "SEHK"},
                       {"trading_hours", "0930-1200,1300-1600"},
                       {"base_price", 10.0}});
    s.instruments.push_back(std::move(instrument));
  }
  s.rules.push_back(twssim::Rule::from_json(nlohmann::json::parse(R"({
      "on": "reqMktData", "answer": false, "send": [
        {"tick_price": {"field": 1, "price": 9.99, "size": 100}},
        {"tick_price": {"field": 2, "price": 10.01, "size": 100}},
        {"tick_price": {"field": 4, "price": 10.0, "size": 100}}]})")));
  s.rules.push_back(twssim::Rule::from_json(nlohmann::json::parse(R"({
      "on": "reqRealTimeBars", "answer": false,
      "send": [{"realtime_bar": {"time": 1798000002, "open": 10}}]})")));
  return s;
}

struct Env {
  std::unique_ptr<twssim::Server> sim;
  std::filesystem::path dir;
  std::vector<Security> securities;
  std::unique_ptr<BrokerLink> gw;
  std::vector<long> stream_ids;  // per security, the realtime request of "1Min"
};

Env* env = nullptr;

// Five-second bars of every security from `from` to `to` (local minutes since midnight of
// the day), one stamp after the other.
long feed(std::int64_t day_start, int from_minute, int to_minute) {
  long bars = 0;
  for (std::int64_t t = day_start + from_minute * 60 + 5; t <= day_start + to_minute * 60; t += 5) {
    for (int i = 0; i < kSecurities; ++i) {
      const double p = 10.0 + static_cast<double>((t / 5 + i) % 17) * 0.01;
      env->gw->on_realtime_bar(env->stream_ids[static_cast<std::size_t>(i)], static_cast<long>(t),
                               p, p + 0.02, p - 0.01, p + 0.01, tws::Decimal::from_int(200));
      ++bars;
    }
  }
  return bars;
}

std::size_t bars_held() {
  std::size_t n = 0;
  for (const auto& s : env->securities) n += env->gw->bars().stored_bars("1Min", s).size();
  return n;
}

void BM_RealtimeBarOneSecurity(benchmark::State& state) {
  const long id = env->stream_ids.front();
  long t = 1'900'000'000;
  for (auto _ : state) {
    env->gw->on_realtime_bar(id, t, 10.0, 10.02, 9.99, 10.01, tws::Decimal::from_int(200));
    t += 5;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealtimeBarOneSecurity)->MinTime(1.0);

// Every security in turn, as a 5-second tick of the whole universe arrives.
void BM_RealtimeBarThousandSecurities(benchmark::State& state) {
  long t = 2'000'000'000;
  std::size_t i = 0;
  for (auto _ : state) {
    env->gw->on_realtime_bar(env->stream_ids[i], t, 10.0, 10.02, 9.99, 10.01,
                             tws::Decimal::from_int(200));
    if (++i == env->stream_ids.size()) {
      i = 0;
      t += 5;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealtimeBarThousandSecurities)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  velkor_trader::VelkorTraderConfig config;
  config.TIME_STEP = 60'000;
  config.DATA_PATH = {{"kline", "data/kline"}};
  velkor_trader::set_velkor_trader_config(config);

  Env e;
  env = &e;
  twssim::ServerOptions options;
  options.scenario = universe();
  options.keep_recording = false;
  e.sim = std::make_unique<twssim::Server>(std::move(options));
  e.sim->start();
  e.dir = std::filesystem::temp_directory_path() /
          ("brokerlink-bars-bench-" + std::to_string(::getpid()));
  for (int i = 0; i < kSecurities; ++i) {
    e.securities.push_back(
        velkor_trader::Stock("HK." + std::to_string(10000 + i), velkor_trader::Exchange::SEHK));
  }

  const long rss_start = brokerlink::testing::resident_kb();
  brokerlink::BrokerLinkSetup setup;
  setup.timeouts.ib_wait = std::chrono::seconds(5);
  setup.timeouts.settle = std::chrono::milliseconds(0);
  setup.ib = brokerlink::testing::sim_settings(e.sim->port());
  setup.cache_dir = e.dir / "contractdetails";
  setup.max_messages_per_second = 0;
  setup.console = [](std::string_view) {};
  const auto began = std::chrono::steady_clock::now();
  e.gw = std::make_unique<BrokerLink>(e.securities, "Ib", std::nullopt, std::nullopt,
                                      velkor_trader::base_fees(), velkor_trader::Options{}, setup);
  const double subscribe_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  for (const auto& s : e.securities) {
    auto id = e.gw->bars().stream_id("1Min", s);
    if (!id) {  // no subscription pass: open the streams here
      id = e.gw->bars().req_realtime_bars(e.gw->get_ib_contract_from_security(s), s, "1Min");
    }
    e.stream_ids.push_back(*id);
  }
  const long rss_subscribed = brokerlink::testing::resident_kb();
  std::printf(
      "subscribed %d securities in %.1f s: rss %.1f MB (before the gateway %.1f MB), %zu "
      "1-minute bars held\n",
      kSecurities, subscribe_s, mb(rss_subscribed), mb(rss_start), bars_held());

  // A Hong Kong trading day, 09:30-12:00 and 13:00-16:00 on the host's clock: tomorrow's, so
  // that every bar comes after the history the subscription seeded (older ones are refused).
  const std::int64_t day = brokerlink::testing::epoch_of_local(
      std::chrono::floor<std::chrono::days>(velkor_trader::now_local()) + std::chrono::days(1));
  const auto fed_at = std::chrono::steady_clock::now();
  long fed = feed(day, 9 * 60 + 30, 12 * 60) + feed(day, 13 * 60, 16 * 60);
  const double feed_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - fed_at).count();
  const long rss_day = brokerlink::testing::resident_kb();
  std::printf(
      "trading day: %ld 5-second bars in %.2f s (%.2f M bars/s); %zu 1-minute bars held "
      "(%zu per security); rss %.1f MB, target < 200 MB: %s\n",
      fed, feed_s, static_cast<double>(fed) / feed_s / 1e6, bars_held(), bars_held() / kSecurities,
      mb(rss_day), mb(rss_day) < 200 ? "met" : "MISSED");

  // 24 hours more, as a crypto security trades them, in time order: the evening, the night
  // and the morning of the next day, its lunch hour too.
  fed = feed(day, 16 * 60, 24 * 60) + feed(day + 86'400, 0, 9 * 60 + 30) +
        feed(day + 86'400, 12 * 60, 13 * 60);
  const long rss_24h = brokerlink::testing::resident_kb();
  std::printf(
      "24 hours: %zu 1-minute bars held (%zu per security, sizeof(Bar) = %zu); rss %.1f MB\n",
      bars_held(), bars_held() / kSecurities, sizeof(Bar), mb(rss_24h));
  std::fflush(stdout);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  e.gw.reset();
  e.sim.reset();
  std::error_code ignored;
  std::filesystem::remove_all(e.dir, ignored);
  return 0;
}
