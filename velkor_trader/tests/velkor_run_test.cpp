// velkor-run end to end: the program loads the test gateway library, reads securities
// from its configuration and drives the gateway through the base class only.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

struct Run {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

Run run_velkor(const std::string& arguments) {
  std::string command = std::string(VELKOR_RUN) + " " + arguments + " 2>&1";
  Run run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string write_config(const std::string& name, const std::string& text) {
  auto path = std::filesystem::path(::testing::TempDir()) / name;
  std::ofstream(path) << text;
  return path.string();
}

const char* kConfig = R"(TIME_STEP = 60000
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

void expect_line(const Run& run, const std::string& text) {
  EXPECT_NE(run.output.find(text), std::string::npos) << "missing: " << text << "\n" << run.output;
}

TEST(VelkorRun, DrivesTheGatewayThroughTheBaseClass) {
  auto config = write_config("velkor_run.toml", kConfig);
  auto run = run_velkor(
      std::string("--gateway ") + TEST_GATEWAY_LIBRARY + " --name Echo --config " + config +
      " --steps 2 --interval-ms 0 --option publish=true" + " --order BUY:100:HK.01157:4.2");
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
  const Case cases[] = {
      {"--config " + config, 2, "--gateway is required"},
      {std::string("--gateway ") + TEST_GATEWAY_LIBRARY + " --order HOLD:1:HK.01157", 2,
       "side must be BUY or SELL, got 'HOLD'"},
      {std::string("--gateway ") + TEST_GATEWAY_LIBRARY + " --mode LIVE", 2, "'LIVE'"},
      {"--gateway /nonexistent/gateway.so --config " + config, 1,
       "error: Can not load gateway library /nonexistent/gateway.so"},
      {std::string("--gateway ") + TEST_GATEWAY_LIBRARY + " --config " + no_securities, 1,
       "lists no SECURITIES"},
      {std::string("--gateway ") + TEST_GATEWAY_LIBRARY + " --config " + config +
           " --option fail_with=handshake_timed_out",
       1, "error: handshake_timed_out"},
      {std::string("--gateway ") + TEST_GATEWAY_LIBRARY + " --config " + config +
           " --order SELL:5:HK.00700",
       1, "names no configured security: HK.00700"},
  };
  for (const auto& c : cases) {
    auto run = run_velkor(c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments << "\n" << run.output;
    expect_line(run, c.message);
  }
}

}  // namespace
