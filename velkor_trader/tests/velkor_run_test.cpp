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
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Each test here starts velkor-run as a child process and judges it from outside, by its exit
// status and by pieces of text in its output. A test writes a TOML file below work_dir(), builds a
// command line around it and hands the resulting Run to expect_line and expect_no_line.
// run_command blocks until the child ends, while Background leaves it running so that a test can
// act on it in between. The tests against the simulator start a Simulator first, because the port
// it reports has to go into the configuration before velkor-run reads it.
extern char** environ;

namespace {

// exit_code keeps -1 when the command could not be started or did not end by a normal exit. No
// test expects -1, so such a run fails its exit status check instead of passing by chance.
struct Run {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

// The command goes through the shell, which splits it at blanks and honours quotes, `cd ... &&`
// and leading variable assignments. The appended 2>&1 binds to the last command in the line, which
// is velkor-run in each use here.
Run run_command(const std::string& command) {
  Run run;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  // The pipe is drained to its end before pclose. Closing it earlier could break the child's
  // writes, and waiting without reading could block a child that has filled the pipe.
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  // pclose returns a wait status, not an exit code, so it has to be unpacked. When the process
  // waited for was itself ended by a signal, WIFEXITED is false and the result is -1.
  int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

Run run_velkor(const std::string& arguments) {
  return run_command(std::string(VELKOR_RUN) + " " + arguments);
}

// A file that does not exist reads as an empty string, without an error. Background::wait_for
// relies on this, as it may poll before the shell has created the log.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts `program` with `args` (args[0] names it); -1 when it cannot be started.
pid_t spawn(const char* program, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Sends a started process `signal` and reaps it; a pid of -1 afterwards.
void end_process(pid_t& pid, int signal) {
  if (pid <= 0) return;
  kill(pid, signal);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

// velkor-run started in the background (in `dir`, output to a file), for the tests that signal
// it or take its broker away while it runs.
class Background {
 public:
  Background(const std::filesystem::path& dir, const std::vector<std::string>& arguments)
      : output_(dir / "background.log") {
    std::vector<std::string> args = {"/bin/sh", "-c",
                                     "cd '" + dir.string() + "' && exec " + VELKOR_RUN};
    for (const auto& a : arguments) args[2] += " " + a;
    args[2] += " >'" + output_.string() + "' 2>&1";
    pid_ = spawn("/bin/sh", std::move(args));
  }
  ~Background() { end_process(pid_, SIGKILL); }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Waits (up to 30 s) until the output holds `text`.
  bool wait_for(const std::string& text) const {
    // 1500 rounds of 20 ms give the 30 s, plus the time spent reading, as each round reads the
    // whole log again. The search matches anywhere in the text, so callers end a step number with
    // a blank: "step=1 " does not match "step=10 ".
    for (int i = 0; i < 1500; ++i) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void signal(int number) const { kill(pid_, number); }
  // Waits for the program's end: its exit status and output.
  Run finish() {
    // The wait has no time limit, so the caller must already have given the program a reason to
    // end, such as a signal or a killed broker.
    Run run;
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      // The child is reaped now and the system may hand its id to another process, so the
      // destructor must not signal it. A second finish() skips the wait and returns exit_code -1
      // with the same log.
      pid_ = -1;
    }
    // The log is read after the wait, so it includes what the program wrote while shutting down.
    run.output = output();
    return run;
  }
  std::string output() const { return read_file(output_); }

 private:
  std::filesystem::path output_;
  pid_t pid_ = -1;
};

// This run's own folder below the temporary directory, removed at exit: runs of the suite
// in several build trees may overlap.
const std::filesystem::path& work_dir() {
  // The folder is made on the first call and removed when the static object is destroyed at normal
  // program exit. `path` has a default initializer, which runs before the constructor body, so
  // create_directories sees the finished path. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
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

// A folder of its own below the run's folder, for one test or one case.
std::filesystem::path fresh_dir(const std::string& name) {
  auto dir = work_dir() / name;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string write_config(const std::string& name, const std::string& text) {
  auto path = work_dir() / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement. The file
  // is therefore complete before the caller starts velkor-run on it.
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

// The text may stand anywhere in the output and need not fill a line. EXPECT rather than ASSERT
// lets one run report each missing piece, together with the whole output.
void expect_line(const Run& run, const std::string& text) {
  EXPECT_NE(run.output.find(text), std::string::npos) << "missing: " << text << "\n" << run.output;
}

// An empty output passes this check too, so it proves something only next to a check that the run
// got as far as it should, such as its exit status or an expected line.
void expect_no_line(const Run& run, const std::string& text) {
  EXPECT_EQ(run.output.find(text), std::string::npos) << "unexpected: " << text << "\n"
                                                      << run.output;
}

// A run's arguments, the exit status it must end with and lines its output must hold.
struct RunCase {
  std::string arguments;
  int exit_code;
  std::vector<std::string> lines;
};

// velkor-run with `common` followed by each case's arguments.
void expect_runs(const std::string& common, const std::vector<RunCase>& cases) {
  for (const auto& c : cases) {
    auto run = run_velkor(common + c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments << "\n" << run.output;
    for (const auto& line : c.lines) expect_line(run, line);
  }
}

// BUY:100:HK.01157:4.2 has a bare number as its fourth field, which is expected to become a LIMIT
// order at 4.2. The run ends with 0 although two calls are not offered by the gateway and the
// order is still unfilled; neither counts as a failure in the step loop.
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
  expect_line(run, "[velkor-run] summary: 2 of 2 steps ran");
  expect_line(run,
              "[velkor-run]   still working at the broker: order 1001 BUY LIMIT 100 HK.01157 @ "
              "4.2 SUBMITTED filled 0/100");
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
      {gateway + " --order BUY:100:HK.01157:cheap", 2,
       "price must be a decimal number, got 'cheap'"},
      {gateway + " --order BUY:0x10:HK.01157", 2,
       "--order quantity must be a decimal number, got '0x10'"},
      {gateway + " --order BUY:inf:HK.01157", 2, "quantity must be a decimal number, got 'inf'"},
      {gateway + " --order BUY:100:HK.01157:LMT:0x1p3", 2,
       "--order price must be a decimal number, got '0x1p3'"},
      {gateway + " --order BUY:1e:HK.01157", 2, "quantity must be a decimal number, got '1e'"},
      {gateway + " --order BUY:0:HK.01157", 2, "quantity must be above 0"},
      {gateway + " --steps -1", 2, "--steps must be a whole number"},
      {gateway + " --mode LIVE", 2, "'LIVE'"},
      {gateway + " --steps 3000000000", 2, "--steps must be a whole number from 0 to 2147483647"},
      {gateway + " --interval-ms 1.5", 2, "--interval-ms must be a whole number"},
      {gateway + " --quantity 0 --session", 2, "--quantity must be above 0"},
      {gateway + " --frob", 2, "unknown argument '--frob'"},
      // One mode at a time, and no flag that the chosen mode would ignore.
      {gateway + " --check --session", 2, "--session excludes --check"},
      {gateway + " --session --check", 2, "--session excludes --check"},
      {gateway + " --check --order BUY:100:HK.01157", 2, "--order excludes --check"},
      {gateway + " --check --steps 3", 2, "--steps excludes --check"},
      {gateway + " --session --interval-ms 5", 2, "--interval-ms excludes --session"},
      {gateway + " --bars 3", 2, "--bars requires --session"},
      {gateway + " --trade HK.01157 --check", 2, "--trade requires --session"},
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

// --help wins over anything else on the line and lists every flag with its range.
TEST(VelkorRun, HelpListsEveryFlag) {
  // The second line would fail without --help: --steps -1 alone ends with status 2 in the test
  // above. Status 0 here shows that help is handled before the other arguments can be turned down.
  for (const char* arguments : {"--help", "--gateway x --steps -1 --help"}) {
    auto run = run_velkor(arguments);
    EXPECT_EQ(run.exit_code, 0) << arguments << "\n" << run.output;
    for (const char* flag :
         {"--gateway", "--name", "--config", "--mode", "--option", "--order", "--steps N:0..",
          "--interval-ms MS:0..86400000", "--session", "--check", "--bars", "--bar-wait-ms",
          "--trade", "--quantity", "--order-wait-ms", "--quote-wait-ms", "Excludes: --session",
          "Needs: --session", "BUY|SELL:QUANTITY:CODE"}) {
      expect_line(run, flag);
    }
  }
}

// Each form of --order reaches the gateway as the order type and price it names.
TEST(VelkorRun, OrderFormsNameTypeAndPrice) {
  auto config = write_config("velkor_run_orders.toml", kConfig);
  expect_runs(
      kEcho + " --config " + config + " --steps 0 --order ",
      {
          {"BUY:100:HK.01157:4.2",
           0,
           {"[velkor-run] order 1001 BUY LIMIT 100 HK.01157 @ 4.2: SUBMITTED filled 0/100"}},
          {"SELL:200:HK.01157",
           0,
           {"[velkor-run] order 1001 SELL MARKET 200 HK.01157: SUBMITTED filled 0/200"}},
          {"BUY:200:HK.01157:MKT",
           0,
           {"[velkor-run] order 1001 BUY MARKET 200 HK.01157: SUBMITTED"}},
          {"BUY:200:HK.01157:LMT:6.50",
           0,
           {"[velkor-run] order 1001 BUY LIMIT 200 HK.01157 @ 6.5: SUBMITTED"}},
          {"SELL:200:HK.MHImain:STP:6.00",
           0,
           {"[velkor-run] order 1001 SELL STOP 200 HK.MHImain @ 6: SUBMITTED"}},
      });
}

// A quote keeps the time it was first made, so the outage note's "last quote" is the time of
// the last read made while connected, not that of the quote's first tick (10:00:00 here).
TEST(VelkorRun, AnOutageNoteNamesTheLastQuoteReadWhileConnected) {
  auto config = write_config("velkor_run_outage.toml", kConfig);
  const auto clock = [](std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    return std::string(text);
  };
  const std::time_t before = std::time(nullptr);
  // Both securities are read once while connected; the outage starts at the third quote.
  auto run = run_velkor(kEcho + " --config " + config +
                        " --steps 2 --interval-ms 0 --option publish=true --option outage_after=3");
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  expect_no_line(run, "last quote 10:00:00");
  bool named = false;
  for (std::time_t t = before; t <= after; ++t) {
    named = named || run.output.find(" (TWS connection lost at 03:09:52; last quote " + clock(t) +
                                     ")") != std::string::npos;
  }
  EXPECT_TRUE(named) << run.output;
}

// The exit status says whether the run did what was asked: a refused or failed order, a
// failed call or a lost connection make it 1; a lost connection stops the loop at once.
TEST(VelkorRun, ExitStatusTellsRefusedOrdersAndLostConnections) {
  auto config = write_config("velkor_run_exit.toml", kConfig);
  expect_runs(
      kEcho + " --config " + config + " ",
      {
          {"--steps 1 --interval-ms 0 --order BUY:100:HK.01157:4.2",
           0,
           {"summary: 1 of 1 steps ran",
            "still working at the broker: order 1001 BUY LIMIT 100 HK.01157 @ 4.2 SUBMITTED"}},
          {"--steps 1 --interval-ms 0 --order BUY:100:HK.01157:4.2 --option order_status=FAILED",
           1,
           {"order 1001 BUY LIMIT 100 HK.01157 @ 4.2: FAILED",
            "refused or failed: order 1001 BUY LIMIT 100 HK.01157 @ 4.2 FAILED"}},
          {"--steps 1 --interval-ms 0 --order SELL:100:HK.01157 --option order_status=CANCELLED",
           1,
           {"refused or failed: order 1001 SELL MARKET 100 HK.01157 CANCELLED"}},
          {"--steps 1 --interval-ms 0 --order BUY:100:HK.01157 --option order_error=rejected",
           1,
           {"place_order failed: rejected", "  failed: place_order failed: rejected"}},
          {"--steps 5 --interval-ms 0 --option publish=true --option lose_connection_after=2",
           1,
           {"connection lost: echo link dropped: the step loop stopped after 1 of 5 steps",
            "summary: 1 of 5 steps ran", "  connection lost: echo link dropped"}},
          // A gateway that reconnects is away, not gone: the loop goes on, and its step lines say
          // that the quote is the last one from before the outage.
          {"--steps 2 --interval-ms 0 --option publish=true --option outage_after=1",
           0,
           {"step=2 Quote(", " (TWS connection lost at 03:09:52; last quote 10:00:00)",
            "summary: 2 of 2 steps ran"}},
          {"--check --option publish=true --option lose_connection_after=0",
           1,
           {"check failed: connection lost: echo link dropped"}},
          {"--session --option publish=true --option lose_connection_after=2 --quote-wait-ms 0",
           1,
           {"NOT RUN     order books: connection lost: echo link dropped",
            "NOT RUN     balance: connection lost: echo link dropped", "ok          close"}},
      });
  // A lost connection stops the loop: no step after it, no account calls on a dead link.
  auto run = run_velkor(kEcho + " --config " + config +
                        " --steps 5 --interval-ms 0 --option lose_connection_after=2");
  expect_no_line(run, "step=2");
  expect_no_line(run, "AccountBalance");
}

// --check: construction and a quote per security; a failure names the cause and the set-up
// to look at, and exits non-zero.
TEST(VelkorRun, CheckPassesOnlyWithAQuotePerSecurity) {
  auto config = write_config("velkor_run_check.toml", kConfig);
  expect_runs(
      kEcho + " --config " + config + " --check --quote-wait-ms 0 ",
      {
          {"--option publish=true", 0, {"HK.MHImain quote last=4.2", "check passed: 2 securities"}},
          {"",
           1,
           {"check failed: no quote within 0 ms for HK.01157, HK.MHImain",
            "hint: the account needs a market-data subscription"}},
          {"--option fail_with=refused --option fail_kind=connection",
           1,
           {"check failed: the gateway could not be constructed: refused",
            "hint: is the echo broker listening on 127.0.0.1:4002?"}},
          // A closed market: the last session's quote, or else its last bar's close, passes, and
          // the check says which markets are closed and until when; no figure at all fails.
          {"--option 'closed_until=2027-01-04 09:30 Asia/Hong_Kong' --option closed_quote=HK.01157 "
           "--option closed_bar=6.5",
           0,
           {"HK.01157: market closed until 2027-01-04 09:30 Asia/Hong_Kong; its figures are the "
            "last "
            "session's",
            "HK.01157 quote last=4.2",
            "HK.MHImain: market closed until 2027-01-04 09:30 Asia/Hong_Kong",
            "HK.MHImain: no quote; the last session's close 6.5 (bar of 2026-12-31 16:00:00)",
            "check passed: 2 securities quoted (market closed now for HK.01157, HK.MHImain)"}},
          {"--option 'closed_until=2027-01-04 09:30 Asia/Hong_Kong' --option closed_quote=HK.01157",
           1,
           {"HK.MHImain: market closed until 2027-01-04 09:30 Asia/Hong_Kong",
            "check failed: no quote within 0 ms for HK.MHImain"}},
      });
}

// The gateway's set-up hints follow only a failure that it calls a connection failure (for
// this gateway a ConnectionError), in every mode; bad settings or data get none.
TEST(VelkorRun, SetUpHintsOnlyForConnectionFailures) {
  auto config = write_config("velkor_run_hints.toml", kConfig);
  struct Case {
    const char* options;
    bool hints;
  };
  const Case cases[] = {
      {"--option fail_with=refused --option fail_kind=connection", true},
      {"--option fail_with=bad_port", false},
      {"--option fail_with=no_contract --option fail_kind=timeout", false},
  };
  // Three modes times three failures make nine runs. "--steps 0" stands for the plain step loop,
  // which is what runs when neither --check nor --session is given. All nine must end with 1, so
  // the rows without hints cannot pass merely because the gateway was constructed after all.
  for (const char* mode : {"--check", "--session", "--steps 0"}) {
    for (const auto& c : cases) {
      auto run = run_velkor(kEcho + " --config " + config + " " + mode + " " + c.options);
      EXPECT_EQ(run.exit_code, 1) << mode << " " << c.options << "\n" << run.output;
      if (c.hints) {
        expect_line(run, "[velkor-run] hint: is the echo broker listening on 127.0.0.1:4002?");
      } else {
        expect_no_line(run, "hint:");
      }
    }
  }
}

// A session reports every step; one that is not offered or times out makes it fail.
TEST(VelkorRun, SessionSummaryNamesWhatFailedAndExitsNonZero) {
  // The four steps that work are construction, quotes, balance and close. The limit price follows
  // from the last price: 4.2 less 10% is 3.78. The market order stays SUBMITTED with this gateway,
  // so --order-wait-ms 100 keeps the wait for its fill short.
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
           "TIMED OUT   market order filled with a deal: order 1002 SUBMITTED filled 0/100, deals: "
           "0 after 100 ms",
           "balance cash=1000",
           "ok          balance",
           "ok          close",
           "orders=2 filled=0 cancelled=0 deals=0",
           // Neither was cancelled or filled: both stay at the broker.
           "still working at the broker: order 1001 BUY LIMIT 100 HK.01157 @ 3.78",
           "still working at the broker: order 1002 BUY MARKET 100 HK.01157",
       }) {
    expect_line(run, line);
  }
}

#if defined(BROKERLINK_MODULE) && defined(TWSSIM)

// The port varies with each simulator. The client id can be chosen because some tests check that
// it appears in a message, and others use a separate one for each connection.
std::string ib_config(int port, int clientid = 1) {
  return "TIME_STEP = 60000\n[GATEWAYS.Ib]\nhost = \"127.0.0.1\"\nport = " + std::to_string(port) +
         "\nclientid = " + std::to_string(clientid) +
         "\nbroker_account = \"DU1234567\"\n"
         "[[SECURITIES]]\nkind = \"Stock\"\ncode = \"HK.01157\"\nexchange = \"SEHK\"\n"
         "[[SECURITIES]]\nkind = \"Currency\"\ncode = \"EUR.USD\"\nexchange = \"IDEALPRO\"\n";
}

// The folder's config.toml, for the simulator at port.
void write_ib_config(const std::filesystem::path& dir, int port, int clientid = 1) {
  std::ofstream(dir / "config.toml") << ib_config(port, clientid);
}

// The simulator program on a free loopback port, stopped when the test ends.
class Simulator {
 public:
  // `start`: the replay's clock, in seconds since the epoch (a Tuesday, 2026-12-22, by default).
  explicit Simulator(const std::filesystem::path& dir, const std::string& scenario = "",
                     const std::string& start = "1797903000")
      : dir_(dir) {
    auto port_file = dir / "port";
    std::filesystem::remove(port_file);
    std::vector<std::string> args = {TWSSIM,    "--port",  "0",  "--port-file",
                                     port_file, "--speed", "60", "--tick-interval-ms",
                                     "100",     "--start", start};
    if (!scenario.empty()) {
      std::ofstream(dir / "scenario.json") << scenario;
      args.push_back("--scenario");
      args.push_back(dir / "scenario.json");
    }
    pid_ = spawn(TWSSIM, std::move(args));
    for (int i = 0; i < 200 && port_ == 0 && pid_ > 0; ++i) {
      std::ifstream(port_file) >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Simulator() { end_process(pid_, SIGTERM); }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  int port() const { return port_; }
  // Writes the folder's config.toml for this simulator; false when it did not start.
  bool configure(int clientid = 1) const {
    if (port_ <= 0) return false;
    write_ib_config(dir_, port_, clientid);
    return true;
  }
  // Gone at once, as a crashed or killed TWS.
  void kill_now() { end_process(pid_, SIGKILL); }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// velkor-run in dir on its config.toml, through the gateway module's file or a gateway key.
Run run_in(const std::filesystem::path& dir, const std::string& arguments,
           const std::string& gateway = BROKERLINK_MODULE) {
  return run_command("cd '" + dir.string() + "' && " + VELKOR_RUN + " --gateway " + gateway +
                     " --config config.toml " + arguments);
}

// A step loop through the gateway's key that runs until it is stopped.
const std::vector<std::string> kLongStepLoop = {"--gateway", "Ib",   "--config",      "config.toml",
                                                "--steps",   "1000", "--interval-ms", "100"};

// A long step loop against a simulator of its own in dir, for the tests that take the broker
// away or connect a second client while the loop runs.
struct LoopAgainstSimulator {
  LoopAgainstSimulator(const std::filesystem::path& dir, int clientid)
      : sim(dir), configured(sim.configure(clientid)), loop(dir, kLongStepLoop) {}
  // Whether the simulator started and the loop printed `text`.
  bool reached(const std::string& text) const { return configured && loop.wait_for(text); }

  Simulator sim;
  bool configured;
  Background loop;
};

// The whole session through the IB gateway module against the simulator: every step works.
// Each "[velkor-run] order P ..." line shows the order no earlier than the broker's latest
// report printed before it: once "[orderStatus] ... permId=P status=Filled" is out, the
// order reads FILLED, never SUBMITTING as the caller's copy did.
void expect_order_lines_follow_their_reports(const std::string& output) {
  std::map<std::string, std::string> reported;  // permId -> latest status printed
  std::istringstream lines(output);
  std::string line;
  int checked = 0, filled = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("[orderStatus] ")) {
      const auto perm = line.find("permId="), status = line.find("status=");
      if (perm == std::string::npos || status == std::string::npos) continue;
      const auto perm_end = line.find(' ', perm);
      reported[line.substr(perm + 7, perm_end - perm - 7)] = line.substr(status + 7);
    } else if (line.starts_with("[velkor-run] order ")) {
      if (line.find("FILLED") != std::string::npos) ++filled;
      const auto id_end = line.find(' ', 19);
      const auto it = reported.find(line.substr(19, id_end - 19));
      if (it == reported.end() || it->second != "Filled") continue;
      ++checked;
      EXPECT_NE(line.find("FILLED"), std::string::npos) << "behind its reports: " << line;
    }
  }
  // An order line may also come before its Filled report (the execution filled the order
  // first): then it must already read FILLED, and nothing after the report may read less.
  EXPECT_GT(filled, 0) << "no order line reads FILLED\n" << output;
}

TEST(VelkorRunWithBrokerLink, SessionWorksEndToEndAgainstTheSimulator) {
  auto dir = fresh_dir("velkor_run_brokerlink");
  Simulator sim(dir);
  ASSERT_TRUE(sim.configure()) << "twssim did not start";
  // The contract-details cache lands in the working directory: the test's own.
  auto run = run_in(dir,
                    "--session --bars 2 --bar-wait-ms 20000"
                    " --order-wait-ms 10000 --order SELL:100:HK.01157:MKT");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  expect_order_lines_follow_their_reports(run.output);
  for (const char* line : {
           "summary: 11 of 11 steps worked",
           // No --quantity: the board lot from the contract details, not 100.
           "quantity 200 for HK.01157: its minimum size at the broker",
           "HK.01157 finished bar 2/2",
           "EUR.USD finished bar 2/2",
           "CANCELLED filled 0/200",
           "FILLED filled 200/200",
           ": BUY 200 (order filled 200 of 200) HK.01157 @ ",
           ": SELL 100 (order filled 100 of 100) HK.01157 @ ",
           "position HK.01157 LONG 100 @ ",
           "orders=3 filled=2 cancelled=1",
       }) {
    expect_line(run, line);
  }
}

// A deal carries its order's cumulative fill: the deal line shows each fill's own size
// beside it, so a reader adding up the lines gets the order's quantity.
TEST(VelkorRunWithBrokerLink, ADealLineShowsTheFillsOwnSizeBesideTheOrdersFill) {
  auto dir = fresh_dir("velkor_run_two_fills");
  Simulator sim(dir, R"({"rules": [{"on": "placeOrder", "answer": false, "send": [
      {"open_order": {"permId": 4300, "status": "Submitted"}},
      {"execution": {"execId": "t.01", "side": "SLD", "shares": 100, "price": 6.5}},
      {"order_status": {"status": "Submitted", "filled": 100, "remaining": 100,
                        "avgFillPrice": 6.5, "permId": 4300}},
      {"execution": {"execId": "t.02.01", "side": "SLD", "shares": 100, "price": 6.6,
                     "cumQty": 200, "avgPrice": 6.55}},
      {"order_status": {"status": "Filled", "filled": 200, "remaining": 0,
                        "avgFillPrice": 6.55, "permId": 4300}}]}]})");
  ASSERT_TRUE(sim.configure(41)) << "twssim did not start";
  auto run = run_in(dir,
                    "--steps 1 --interval-ms 0"
                    " --order SELL:200:HK.01157:MKT");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  expect_line(run, "deal t.01 order 4300: SELL 100 (order filled 100 of 200) HK.01157 @ 6.5 at");
  expect_line(run,
              "deal t.02.01 order 4300: SELL 100 (order filled 200 of 200) HK.01157 @ 6.55 at");
  expect_line(run, "deals=2");
}

// A quarter of a coin through --order: its book, fill, deal and position keep the fraction.
TEST(VelkorRunWithBrokerLink, ACoinOrderFillsInFractions) {
  auto dir = fresh_dir("velkor_run_coin");
  Simulator sim(dir);
  ASSERT_GT(sim.port(), 0) << "twssim did not start";
  std::ofstream(dir / "config.toml")
      << "TIME_STEP = 60000\n[GATEWAYS.Ib]\nhost = \"127.0.0.1\"\nport = " << sim.port()
      << "\nclientid = 1\nbroker_account = \"DU1234567\"\n"
         "[[SECURITIES]]\nkind = \"Currency\"\ncode = \"CC.BTCUSD\"\nexchange = \"PAXOS\"\n";
  auto run = run_in(dir,
                    "--steps 1 --interval-ms 0"
                    " --order BUY:0.25:CC.BTCUSD:MKT");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  for (const char* line :
       {"[place_order] reqId=", " BUY 0.25 BTC.USD MKT", "FILLED filled 0.25/0.25",
        ": BUY 0.25 (order filled 0.25 of 0.25) CC.BTCUSD @ ",
        "quantity=0.25, update_time=", "orders=1 filled=1 cancelled=0 deals=1"}) {
    expect_line(run, line);
  }
  // The book publishes although both sides are fractions of a coin (twssim's are below 1).
  const auto book = run.output.find("step=1 OrderBook(");
  ASSERT_NE(book, std::string::npos) << run.output;
  const std::string line = run.output.substr(book, run.output.find('\n', book) - book);
  EXPECT_NE(line.find("bid_volume_1=0."), std::string::npos) << line;
  EXPECT_NE(line.find("ask_volume_1=0."), std::string::npos) << line;
}

// --check against the simulator passes; against a port where nothing listens it fails at
// once with the hints, not after the handshake's time-out.
TEST(VelkorRunWithBrokerLink, CheckTellsAWorkingFromAMissingBroker) {
  auto dir = fresh_dir("velkor_run_check");
  int free_port = 0;
  {
    Simulator sim(dir);
    ASSERT_TRUE(sim.configure()) << "twssim did not start";
    auto run = run_in(dir, "--check");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    expect_line(run, "check passed: 2 securities quoted");
    free_port = sim.port();  // closed once the simulator is gone
  }
  write_ib_config(dir, free_port, 7);
  const auto started = std::chrono::steady_clock::now();
  auto run = run_in(dir, "--check");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(run.exit_code, 1) << run.output;
  expect_line(run, "check failed: the gateway could not be constructed");
  // The gateway's own hints, for TWS's set-up.
  for (const auto& line :
       {"hint: is TWS or IB Gateway running and listening on 127.0.0.1:" +
            std::to_string(free_port) + "?",
        std::string("API ports: 7497 paper TWS, 7496 live TWS, 4002 paper IB "
                    "Gateway, 4001 live IB Gateway"),
        std::string("\"Enable ActiveX and Socket Clients\""),
        std::string("clientid 7 must not be in use"), std::string("\"Read-Only API\"")}) {
    expect_line(run, line);
  }
}

// A named option the gateway does not read, or a value it refuses, is bad use (exit 2),
// named before anything connects (the configuration points at a port nobody listens on).
TEST(VelkorRunWithBrokerLink, OptionsTheGatewayCannotUseAreBadUse) {
  auto dir = fresh_dir("velkor_run_options");
  write_ib_config(dir, 1);
  struct Case {
    const char* option;
    const char* message;
  };
  const Case cases[] = {
      {"bogus=1",
       "velkor-run: --option: The IB gateway reads no option bogus (it reads ib_wait_ms, "
       "settle_ms, quote_wait_ms, permid_wait_ms, orderid_scan_ms, hist_cancel_pause_ms, "
       "account_wait_ms, connect_ms, num_of_min_bar, max_bars)"},
      {"settle_ms=-5",
       "velkor-run: --option: The option settle_ms must be a whole number of milliseconds, 0 "
       "or more, got -5"},
      {"max_bars=lots",
       "velkor-run: --option: The option max_bars must be a whole number, 0 or more, got 'lots'"},
  };
  for (const auto& c : cases) {
    auto run = run_in(dir, std::string("--check --option ") + c.option);
    EXPECT_EQ(run.exit_code, 2) << c.option << "\n" << run.output;
    expect_line(run, c.message);
    expect_no_line(run, "Couldn't connect");
  }
}

// On a Sunday (2027-01-03 10:00 in Hong Kong) with the exchanges' sessions kept: the check
// passes on the last session's figures at once, naming each closed market and its open.
TEST(VelkorRunWithBrokerLink, CheckOnASundayPassesOnTheLastSessionsFigures) {
  auto dir = fresh_dir("velkor_run_sunday");
  Simulator sim(dir, R"({"exchange_rules": true})", "1798941600");
  ASSERT_TRUE(sim.configure(40)) << "twssim did not start";
  auto run = run_in(dir, "--check --option settle_ms=0");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  expect_line(run,
              "[velkor-run] HK.01157: market closed until 2027-01-04 09:30 Asia/Hong_Kong; "
              "its figures are the last session's");
  expect_line(run, "[velkor-run] HK.01157 quote last=");
  expect_line(run, "check passed: 2 securities quoted (market closed now for HK.01157");
}

// The IB gateway found by its key, from the build tree and from $VELKOR_TRADER_GATEWAY_PATH;
// its hints follow a refused connection only, not bad settings or an unusable cache.
TEST(VelkorRunWithBrokerLink, TheKeyFindsTheGatewayAndHintsFollowOnlyConnectionFailures) {
  auto dir = work_dir() / "velkor_run_key";
  // The cache folder is made in advance because the test later plants a broken file in it. Both
  // good runs come before that, so they do not meet the file.
  std::filesystem::create_directories(dir / ".velkor_trader_cache/ib/contractdetails");
  Simulator sim(dir);
  ASSERT_GT(sim.port(), 0) << "twssim did not start";
  const std::string in_dir = "cd '" + dir.string() + "' && ";
  std::ofstream(dir / "good.toml") << ib_config(sim.port());
  auto run = run_command(in_dir + VELKOR_RUN + " --gateway ib --config good.toml --check");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  expect_line(run, "loaded gateway=Ib securities=2 library=");
  // Elsewhere, through the search path: a copy of the module, found before the build tree's.
  std::filesystem::create_directories(dir / "gateways");
  // The "library=" text in the output proves which copy was loaded. Both copies have the same
  // content, so nothing else in the output would tell them apart.
  std::filesystem::copy_file(BROKERLINK_MODULE, dir / "gateways/libbrokerlink.so",
                             std::filesystem::copy_options::overwrite_existing);
  run = run_command(in_dir + "VELKOR_TRADER_GATEWAY_PATH='" + (dir / "gateways").string() + "' " +
                    VELKOR_RUN + " --gateway Ib --config good.toml --check");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  expect_line(run, "library=" + (dir / "gateways/libbrokerlink.so").string());

  struct Case {
    std::string config;
    std::string error;
    bool hints;
  };
  // The broken file is in place for all three cases. The first is still expected to report the
  // refused connection, so connecting comes before the cache is read. The last case needs the live
  // simulator to get as far as the cache.
  std::ofstream(dir / ".velkor_trader_cache/ib/contractdetails/HK.01157") << "not a cache file";
  const Case cases[] = {
      {ib_config(1), "Connection refused", true},
      {"TIME_STEP = 60000\n[[SECURITIES]]\nkind = \"Stock\"\ncode = \"HK.01157\"\n"
       "exchange = \"SEHK\"\n",
       "the configuration has no [GATEWAYS.Ib] section", false},
      {ib_config(sim.port()), "Contract-details cache file", false},
  };
  for (const auto& c : cases) {
    std::ofstream(dir / "case.toml") << c.config;
    run = run_command(in_dir + VELKOR_RUN + " --gateway Ib --config case.toml --check");
    EXPECT_EQ(run.exit_code, 1) << c.config << "\n" << run.output;
    expect_line(run, c.error);
    if (c.hints) {
      expect_line(run, "hint: is TWS or IB Gateway running");
    } else {
      expect_no_line(run, "hint:");
    }
  }
}

// A second connection with a client id in use is told so, with the hints; TWS's 326.
TEST(VelkorRunWithBrokerLink, AClientIdInUseIsNamed) {
  auto dir = fresh_dir("velkor_run_326");
  LoopAgainstSimulator first(dir, 5);
  ASSERT_TRUE(first.reached("step=1 ")) << first.loop.output();
  auto run = run_in(dir, "--check", "Ib");
  EXPECT_EQ(run.exit_code, 1) << run.output;
  expect_line(run,
              "check failed: the gateway could not be constructed: client id 5 is already in "
              "use by another connection");
  expect_no_line(run, "handshake");
  expect_line(run, "hint: clientid 5 must not be in use");
  first.loop.signal(SIGTERM);
  EXPECT_EQ(first.loop.finish().exit_code, 128 + SIGTERM);
}

// SIGINT, SIGTERM and SIGHUP (a closed terminal) close the gateway and print the summary
// with the order still working; the exit status names the signal.
TEST(VelkorRunWithBrokerLink, SignalsCloseTheGatewayAndNameWorkingOrders) {
  struct Case {
    int signal;
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {SIGTERM,
       "SIGTERM",
       {"--steps", "1000", "--interval-ms", "100", "--order", "BUY:100:HK.01157:LMT:1"},
       {"stopped by SIGTERM: the step loop stopped after", "[velkor-run] closed",
        "still working at the broker: order ", " BUY LIMIT 100 HK.01157 @ 1 SUBMITTED"}},
      {SIGINT,
       "SIGINT",
       {"--steps", "1000", "--interval-ms", "100", "--order", "BUY:100:HK.01157:LMT:1"},
       {"stopped by SIGINT: the step loop stopped after", "[velkor-run] closed",
        "still working at the broker: order "}},
      {SIGHUP,
       "SIGHUP",
       {"--steps", "1000", "--interval-ms", "100", "--order", "BUY:100:HK.01157:LMT:1"},
       {"stopped by SIGHUP: the step loop stopped after", "[velkor-run] closed",
        "still working at the broker: order ", " BUY LIMIT 100 HK.01157 @ 1 SUBMITTED"}},
      {SIGINT,
       "SIGINT",
       {"--session", "--bars", "1000", "--order", "BUY:100:HK.01157:LMT:1"},
       {"FAILED      finished minute bars: stopped by SIGINT",
        "NOT RUN     balance: stopped by SIGINT", "ok          close", "[velkor-run] closed"}},
  };
  int clientid = 20;
  for (const auto& c : cases) {
    auto dir = fresh_dir("velkor_run_signal" + std::to_string(clientid));
    Simulator sim(dir);
    ASSERT_TRUE(sim.configure(clientid++)) << "twssim did not start";
    std::vector<std::string> arguments = {"--gateway", "Ib", "--config", "config.toml"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    Background velkor(dir, arguments);
    ASSERT_TRUE(
        velkor.wait_for(c.arguments[0] == "--session" ? "== finished minute bars" : "step=2 "))
        << velkor.output();
    velkor.signal(c.signal);
    auto run = velkor.finish();
    EXPECT_EQ(run.exit_code, 128 + c.signal) << c.name << "\n" << run.output;
    for (const auto& line : c.lines) expect_line(run, line);
  }
}

// The broker gone: a killed TWS stops the loop at once with exit 1; a refused order and a
// placement cut off by a dropped connection fail the run.
TEST(VelkorRunWithBrokerLink, LostConnectionsAndRefusedOrdersExitNonZero) {
  auto dir = fresh_dir("velkor_run_lost");
  {
    LoopAgainstSimulator running(dir, 30);
    ASSERT_TRUE(running.reached("step=2 ")) << running.loop.output();
    running.sim.kill_now();
    auto run = running.loop.finish();
    EXPECT_EQ(run.exit_code, 1) << run.output;
    expect_line(run, "connection lost: Connection to TWS at 127.0.0.1:" +
                         std::to_string(running.sim.port()) + " lost: the step loop stopped after");
    expect_no_line(run, "step=1000 ");
    expect_no_line(run, "AccountBalance");
  }
  struct Case {
    const char* scenario;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {R"({"rules": [{"on": "placeOrder", "answer": false, "send": [
           {"error": {"code": 201, "message": "Order rejected - reason: no trading permissions"}},
           {"order_status": {"status": "Inactive", "filled": 0, "remaining": 100,
                             "permId": 4242}}]}]})",
       {"  failed: place_order failed: TWS refused order ",
        "(BUY 100 HK.01157) (error 201: Order rejected - reason: no trading permissions)"}},
      {R"({"rules": [{"on": "placeOrder", "answer": false, "drop": true}]})",
       {"place_order failed: ", "  failed: place_order failed: ",
        "connection lost: Connection to TWS at"}},
  };
  int clientid = 31;
  for (const auto& c : cases) {
    Simulator sim(dir, c.scenario);
    ASSERT_TRUE(sim.configure(clientid++)) << "twssim did not start";
    auto run = run_in(dir, "--steps 2 --interval-ms 100 --order BUY:100:HK.01157:LMT:1", "Ib");
    EXPECT_EQ(run.exit_code, 1) << c.scenario << "\n" << run.output;
    for (const auto& line : c.lines) expect_line(run, line);
  }
}

#endif

}  // namespace
