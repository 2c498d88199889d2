/*
 * Sets up what a gateway test runs on: a simulator inside the test process, a directory and
 * configuration made anew for each test, and settings that lead a gateway to that simulator. Order
 * matters: SetUp() makes the paths, start_sim() fills `sim` and `account`, and make() then reads
 * them through test_setup() and ib_options(). Console lines flow back through a sink into the
 * shared `console`, where tests search or await them.
 */
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "velkor_trader/config.h"

namespace brokerlink::testing {

void ConsoleRecorder::add(std::string_view line) {
  {
    // The lock ends before the notify, so a woken waiter does not at once block on a mutex still
    // held here.
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  }
  added_.notify_all();
}

std::vector<std::string> ConsoleRecorder::lines() const {
  // Returns a copy made under the lock, so the caller can walk it while the gateway keeps adding
  // lines.
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ConsoleRecorder::matching(std::string_view part) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    if (l.find(part) != std::string::npos) out.push_back(l);
  }
  return out;
}

bool ConsoleRecorder::wait_for(std::string_view part, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before the first sleep and scans from the first line, so a line that
  // came before the call counts too. Wait for text that earlier steps did not print.
  return added_.wait_for(lock, timeout, [&] {
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  });
}

std::function<void(std::string_view)> ConsoleRecorder::sink() {
  // The sink holds a bare `this`: the recorder must outlive each gateway that was given it.
  return [this](std::string_view line) { add(line); };
}

Security hk_stock() {
  return velkor_trader::Stock("HK.01157", Exchange::SEHK);
}
Security us_stock() {
  return velkor_trader::Stock("US.AAPL", Exchange::SMART);
}
Security fx_pair() {
  return velkor_trader::Currency("EUR.USD", Exchange::IDEALPRO);
}
Security crypto_pair() {
  return velkor_trader::Stock("CC.BTCUSD", Exchange::PAXOS);
}

void GatewayTest::SetUp() {
  std::random_device rd;
  // Process id plus a random number keeps test processes running side by side out of each other's
  // directories.
  work_dir = std::filesystem::temp_directory_path() /
             ("brokerlink-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(work_dir);
  cache_dir = work_dir / ".velkor_trader_cache/ib/contractdetails";
  velkor_trader::VelkorTraderConfig config;
  config.TIME_STEP = 60'000;
  config.DATA_PATH = {{"kline", "data/kline"}};
  velkor_trader::set_velkor_trader_config(config);
}

void GatewayTest::TearDown() {
  sim.reset();
  // The error_code overload keeps a failed removal from throwing out of the teardown.
  std::error_code ignored;
  std::filesystem::remove_all(work_dir, ignored);
}

void GatewayTest::start_sim() {
  twssim::Scenario defaults;
  start_sim(std::move(defaults));
}

void GatewayTest::start_sim(twssim::Scenario scenario) {
  // BROKERLINK_SIM_REALISM=SEED runs the simulator in its realism mode (order reports vary
  // as a live TWS varies them) unless the test chose a seed itself.
  if (const char* seed = std::getenv("BROKERLINK_SIM_REALISM"); seed && *seed && !scenario.realism)
    scenario.realism = std::stoull(seed);
  twssim::ServerOptions options;
  options.scenario = std::move(scenario);
  // Read from `options`, since `scenario` has been moved from, and before `options` is moved away
  // in turn.
  account = options.scenario.account.id;
  sim = std::make_unique<twssim::Server>(std::move(options));
  sim->start();
}

Options GatewayTest::ib_options(int client_id) const {
  // Without a simulator the port is 1, so options can still be built before start_sim().
  return sim_settings(sim ? sim->port() : 1, client_id, account);
}

Timeouts GatewayTest::test_timeouts() {
  Timeouts t;
  t.ib_wait = 5s;
  t.settle = 0ms;
  t.quote_wait = 1s;
  t.permid_wait = 5s;
  t.orderid_scan = 200ms;
  t.hist_cancel_pause = 0ms;
  t.account_wait = 2s;
  t.connect = 2s;
  return t;
}

BrokerLinkSetup GatewayTest::test_setup(int client_id) {
  BrokerLinkSetup setup;
  setup.timeouts = test_timeouts();
  setup.ib = ib_options(client_id);
  setup.cache_dir = cache_dir;
  setup.console = console.sink();
  return setup;
}

BrokerLinkSetup GatewayTest::setup_with(std::chrono::milliseconds Timeouts::*wait,
                                        std::chrono::milliseconds value) {
  // Every other wait keeps its test value, and the client id is the default 1.
  auto setup = test_setup();
  setup.timeouts.*wait = value;
  return setup;
}

std::unique_ptr<BrokerLink> GatewayTest::make(std::vector<Security> securities, Options options,
                                              std::optional<BrokerLinkSetup> setup) {
  // test_setup() runs at this point and reads the simulator's port and account, hence start_sim()
  // first. Gateways made without a setup all get client id 1.
  return std::make_unique<BrokerLink>(std::move(securities), "Ib", std::nullopt, std::nullopt,
                                      velkor_trader::base_fees(), std::move(options),
                                      setup ? std::move(*setup) : test_setup());
}

twssim::Scenario GatewayTest::replayed_market() {
  twssim::Scenario s;
  s.replay_start = 1797903000;
  s.replay_speed = 60;
  return s;
}

void GatewayTest::wait_sim_idle() const {
  eventually([&] { return sim->clients().empty(); });
}

twssim::Rule GatewayTest::rule(const char* json) {
  return twssim::Rule::from_json(Json::parse(json));
}

std::vector<Json> GatewayTest::recorded(const std::string& msg) const {
  std::vector<Json> out;
  for (auto& m : sim->recorded()) {
    // A message without "msg" reads as "", so it is passed over for any real name.
    if (m.value("msg", "") == msg) out.push_back(std::move(m));
  }
  return out;
}

int open_fd_count() {
  int n = 0;
  // The iterator's own descriptor is listed as well, so compare two counts instead of reading one
  // alone.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace brokerlink::testing
