// velkor-run end to end: the program loads the test gateway library, reads securities
// from its configuration and drives the gateway through the base class only; then, as a user
// runs it, through the IB gateway module against the simulator program on a loopback port.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Run {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

Run run_command(const std::string& command) {
  Run run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Run run_velkor(const std::string& arguments) {
  return run_command(std::string(VELKOR_RUN) + " " + arguments);
}

// This run's own folder below the temporary directory, removed at exit: runs of the suite
// in several build trees may overlap.
const std::filesystem::path& work_dir() {
  static const struct Dir {
    std::filesystem::path path = std::filesystem::path(::testing::TempDir()) /
                                 ("velkor_run_test." + std::to_string(::getpid()));
    Dir() { std::filesystem::create_directories(path); }
    ~Dir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } dir;
  return dir.path;
}

std::string write_config(const std::string& name, const std::string& text) {
  auto path = work_dir() / name;
  std::ofstream(path) << text;
  return path.string();
}

const char* kConfig = R"(TIME_STEP = 60000
[GATEWAYS.Ib]
host = "127.0.0.1"
port = 4002
clientid = 7
[[SECURITIES]]
kind = "Stock"
code = "HK.01157"
exchange = "SEHK"
[[SECURITIES]]
kind = "Futures"
code = "HK.MHImain"
exchange = "SEHK"
expiry_date = "20221030"
)";

const std::string kEcho = std::string("--gateway ") + TEST_GATEWAY_LIBRARY + " --name Echo";

void expect_line(const Run& run, const std::string& text) {
  EXPECT_NE(run.output.find(text), std::string::npos) << "missing: " << text << "\n" << run.output;
}

TEST(VelkorRun, DrivesTheGatewayThroughTheBaseClass) {
  auto config = write_config("velkor_run.toml", kConfig);
  auto run = run_velkor(kEcho + " --config " + config +
                        " --steps 2 --interval-ms 0 --option publish=true" +
                        " --order BUY:100:HK.01157:4.2");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  expect_line(run, "[velkor-run] loaded gateway=Echo securities=2");
  expect_line(run,
              "[velkor-run] step=2 Quote(security=Futures(code=HK.MHImain, exchange=SEHK, "
              "expiry_date=20221030), exchange=SEHK, datetime=2022-10-17 10:00:00, "
              "last_price=4.2");
  expect_line(run, "[velkor-run] get_orderbook is not offered by the gateway");
  expect_line(run, "[velkor-run] place_order orderid=1001");
  expect_line(run,
              "direction=LONG, offset=NONE, order_type=LIMIT, quantity=100, price=4.2, "
              "status=SUBMITTED, orderid=1001");
  expect_line(run, "[velkor-run] AccountBalance(cash=1000");
  expect_line(run, "[velkor-run] get_all_broker_positions is not offered by the gateway");
  expect_line(run, "[velkor-run] closed");
}

TEST(VelkorRun, BadUseAndFailedSetUpEndWithAnErrorCode) {
  auto config = write_config("velkor_run_bad.toml", kConfig);
  auto no_securities = write_config("velkor_run_empty.toml", "TIME_STEP = 60000\n");
  struct Case {
    std::string arguments;
    int exit_code;
    const char* message;
  };
  const std::string gateway = std::string("--gateway ") + TEST_GATEWAY_LIBRARY;
  const Case cases[] = {
      {"--config " + config, 2, "--gateway is required"},
      {gateway + " --order HOLD:1:HK.01157", 2, "side must be BUY or SELL, got 'HOLD'"},
      {gateway + " --order BUY:100:HK.01157:LMT", 2, "LMT needs a price"},
      {gateway + " --order BUY:100:HK.01157:MKT:6", 2, "a market order takes no price"},
      {gateway + " --order BUY:100:HK.01157:TRAIL:6", 2, "type must be MKT, LMT or STP"},
      {gateway + " --order BUY:100:HK.01157:cheap", 2, "price must be a number, got 'cheap'"},
      {gateway + " --order BUY:0:HK.01157", 2, "quantity must be above 0"},
      {gateway + " --steps -1", 2, "--steps must be a whole number"},
      {gateway + " --mode LIVE", 2, "'LIVE'"},
      {"--gateway /nonexistent/gateway.so --config " + config, 1,
       "error: Can not load gateway library /nonexistent/gateway.so"},
      {"--gateway Alpaca --config " + config, 1, "Unknown gateway key 'Alpaca' (known: Ib)"},
      {gateway + " --config " + no_securities, 1, "lists no SECURITIES"},
      {gateway + " --config " + config + " --option fail_with=handshake_timed_out", 1,
       "error: handshake_timed_out"},
      {gateway + " --config " + config + " --order SELL:5:HK.00700", 1,
       "names no configured security: HK.00700"},
  };
  for (const auto& c : cases) {
    auto run = run_velkor(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments << "\n" << run.output;
    expect_line(run, c.message);
  }
}

// Each form of --order reaches the gateway as the order type and price it names.
TEST(VelkorRun, OrderFormsNameTypeAndPrice) {
  auto config = write_config("velkor_run_orders.toml", kConfig);
  struct Case {
    const char* order;
    const char* placed;
  };
  const Case cases[] = {
      {"BUY:100:HK.01157:4.2", "order 1001 BUY LIMIT 100 HK.01157 @ 4.2: SUBMITTED filled 0/100"},
      {"SELL:200:HK.01157", "order 1001 SELL MARKET 200 HK.01157: SUBMITTED filled 0/200"},
      {"BUY:200:HK.01157:MKT", "order 1001 BUY MARKET 200 HK.01157: SUBMITTED"},
      {"BUY:200:HK.01157:LMT:6.50", "order 1001 BUY LIMIT 200 HK.01157 @ 6.5: SUBMITTED"},
      {"SELL:200:HK.MHImain:STP:6.00", "order 1001 SELL STOP 200 HK.MHImain @ 6: SUBMITTED"},
  };
  for (const auto& c : cases) {
    auto run = run_velkor(kEcho + " --config " + config + " --steps 0 --order " + c.order);
    EXPECT_EQ(run.exit_code, 0) << c.order << "\n" << run.output;
    expect_line(run, std::string("[velkor-run] ") + c.placed);
  }
}

// --check: construction and a quote per security; a failure names the cause and the set-up
// to look at, and exits non-zero.
TEST(VelkorRun, CheckPassesOnlyWithAQuotePerSecurity) {
  auto config = write_config("velkor_run_check.toml", kConfig);
  struct Case {
    const char* options;
    int exit_code;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"--option publish=true", 0, {"HK.MHImain quote last=4.2", "check passed: 2 securities"}},
      {"",
       1,
       {"check failed: no quote within 0 ms for HK.01157, HK.MHImain",
        "hint: the account needs a market-data subscription"}},
      {"--option fail_with=handshake_timed_out",
       1,
       {"check failed: the gateway could not be constructed: handshake_timed_out",
        "listening on 127.0.0.1:4002?", "\"Enable ActiveX and Socket Clients\"",
        "clientid 7 must not be in use", "\"Read-Only API\""}},
  };
  for (const auto& c : cases) {
    auto run =
        run_velkor(kEcho + " --config " + config + " --check --quote-wait-ms 0 " + c.options);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.options << "\n" << run.output;
    for (const auto& line : c.lines) expect_line(run, line);
  }
}

// A session reports every step; one that is not offered or times out makes it fail.
TEST(VelkorRun, SessionSummaryNamesWhatFailedAndExitsNonZero) {
  auto config = write_config("velkor_run_session.toml", kConfig);
  auto run = run_velkor(kEcho + " --config " + config +
                        " --session --option publish=true --quote-wait-ms 0 --order-wait-ms 100");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  for (const char* line : {
           "summary: 4 of 10 steps worked",
           "ok          construction: 2 securities",
           "ok          quotes: 2 quoted",
           "NOT OFFERED order books: the gateway does not offer get_orderbook",
           "NOT OFFERED finished minute bars",
           // The resting limit order is priced 10% under the market (last 4.2, no bid).
           "place_order BUY LIMIT 100 HK.01157 @ 3.78",
           "NOT OFFERED limit order placed and cancelled: the gateway does not offer cancel_order",
           "TIMED OUT   market order filled with a deal: order 1001 SUBMITTED filled 0/100, deals: "
           "0 after 100 ms",
           "balance cash=1000",
           "ok          balance",
           "ok          close",
           "orders=2 filled=0 cancelled=0 deals=0",
       }) {
    expect_line(run, line);
  }
}

#if defined(BROKERLINK_MODULE) && defined(TWSSIM)

// The simulator program on a free loopback port, stopped when the test ends.
class Simulator {
 public:
  explicit Simulator(const std::filesystem::path& dir) {
    auto port_file = dir / "port";
    std::filesystem::remove(port_file);
    std::vector<std::string> args = {TWSSIM,    "--port",  "0",         "--port-file",
                                     port_file, "--speed", "60",        "--tick-interval-ms",
                                     "100",     "--start", "1797903000"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TWSSIM, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 200 && port_ == 0 && pid_ > 0; ++i) {
      std::ifstream(port_file) >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Simulator() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string ib_config(int port) {
  return "TIME_STEP = 60000\n[GATEWAYS.Ib]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) +
         "\nclientid = 1\nbroker_account = \"DU1234567\"\n"
         "[[SECURITIES]]\nkind = \"Stock\"\ncode = \"HK.01157\"\nexchange = \"SEHK\"\n"
         "[[SECURITIES]]\nkind = \"Currency\"\ncode = \"EUR.USD\"\nexchange = \"IDEALPRO\"\n";
}

// The whole session through the IB gateway module against the simulator: every step works.
TEST(VelkorRunWithBrokerLink, SessionWorksEndToEndAgainstTheSimulator) {
  auto dir = work_dir() / "velkor_run_brokerlink";
  std::filesystem::create_directories(dir);
  Simulator sim(dir);
  ASSERT_GT(sim.port(), 0) << "twssim did not start";
  std::ofstream(dir / "config.toml") << ib_config(sim.port());
  // The contract-details cache lands in the working directory: the test's own.
  auto run =
      run_command("cd '" + dir.string() + "' && " + VELKOR_RUN + " --gateway " + BROKERLINK_MODULE +
                  " --config config.toml --session --bars 2 --bar-wait-ms 20000"
                  " --quantity 200 --order-wait-ms 10000"
                  " --order SELL:100:HK.01157:MKT");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  for (const char* line : {
           "summary: 11 of 11 steps worked",
           "HK.01157 finished bar 2/2",
           "EUR.USD finished bar 2/2",
           "CANCELLED filled 0/200",
           "FILLED filled 200/200",
           ": BUY 200 HK.01157 @ ",
           ": SELL 100 HK.01157 @ ",
           "position HK.01157 LONG 100 @ ",
           "orders=3 filled=2 cancelled=1",
       }) {
    expect_line(run, line);
  }
}

// --check against the simulator passes; against a port where nothing listens it fails at
// once with the hints, not after the handshake's time-out.
TEST(VelkorRunWithBrokerLink, CheckTellsAWorkingFromAMissingBroker) {
  auto dir = work_dir() / "velkor_run_check";
  std::filesystem::create_directories(dir);
  int free_port = 0;
  {
    Simulator sim(dir);
    ASSERT_GT(sim.port(), 0) << "twssim did not start";
    std::ofstream(dir / "config.toml") << ib_config(sim.port());
    auto run = run_command("cd '" + dir.string() + "' && " + VELKOR_RUN + " --gateway " +
                           BROKERLINK_MODULE + " --config config.toml --check");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    expect_line(run, "check passed: 2 securities quoted");
    free_port = sim.port();  // closed once the simulator is gone
  }
  std::ofstream(dir / "config.toml") << ib_config(free_port);
  const auto started = std::chrono::steady_clock::now();
  auto run = run_command("cd '" + dir.string() + "' && " + VELKOR_RUN + " --gateway " +
                         BROKERLINK_MODULE + " --config config.toml --check");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(run.exit_code, 1) << run.output;
  expect_line(run, "check failed: the gateway could not be constructed");
  expect_line(run, "listening on 127.0.0.1:" + std::to_string(free_port) + "?");
}

#endif

}  // namespace
