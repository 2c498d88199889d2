// The gateway as the framework loads it: the module's entry point through the framework's
// loader (with the settings section of the process's configuration), and through the
// velkor-run host as a user starts it.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "velkor_trader/config.h"
#include "velkor_trader/gateway_loader.h"

namespace brokerlink::testing {
namespace {

class PluginTest : public GatewayTest {
 protected:
  // Runs a command, returns its exit status and standard output and error.
  static int run(const std::string& command, std::string& output) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::filesystem::path write_config(const std::string& text) {
    auto path = work_dir / "velkor_trader_config.toml";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(PluginTest, TheLoaderGivesABrokerLinkConnectedWithTheConfiguredSection) {
  start_sim();
  velkor_trader::VelkorTraderConfig config;
  config.GATEWAYS["Ib"] = ib_options(3);
  velkor_trader::set_velkor_trader_config(config);
  auto gateway = velkor_trader::load_gateway(BROKERLINK_MODULE, {}, "Ib");
  auto* broker = dynamic_cast<BrokerLink*>(gateway.get());
  ASSERT_NE(broker, nullptr);
  EXPECT_TRUE(broker->api->isConnected());
  EXPECT_EQ(broker->ib_settings().get_int("clientid"), 3);
  const auto clients = sim->clients();
  EXPECT_EQ(clients, std::vector<int>{3});
  gateway->close();
  gateway.reset();
}

TEST_F(PluginTest, VelkorRunRunsTheGatewayAndNamesAMissingSection) {
  start_sim(replayed_market());
  const std::string securities =
      "[[SECURITIES]]\nkind = \"Stock\"\ncode = \"HK.01157\"\nexchange = \"SEHK\"\n";
  const auto good =
      write_config("TIME_STEP = 60000\n[GATEWAYS.Ib]\nhost = \"127.0.0.1\"\nport = " +
                   std::to_string(sim->port()) + "\nclientid = 4\nbroker_account = \"" + account +
                   "\"\n" + securities);
  // The contract-details cache lands in the run's working directory: the test's own.
  const std::string in_work_dir = "cd '" + work_dir.string() + "' && ";
  std::string output;
  EXPECT_EQ(run(in_work_dir + VELKOR_RUN + " --gateway " + BROKERLINK_MODULE + " --config " +
                    good.string() + " --steps 0",
                output),
            0)
      << output;
  EXPECT_NE(output.find("nextValidId="), std::string::npos) << output;

  const auto bare = write_config("TIME_STEP = 60000\n" + securities);
  output.clear();
  EXPECT_NE(run(in_work_dir + VELKOR_RUN + " --gateway " + BROKERLINK_MODULE + " --config " +
                    bare.string() + " --steps 0",
                output),
            0);
  EXPECT_NE(output.find("GATEWAYS.Ib"), std::string::npos) << output;
}

}  // namespace
}  // namespace brokerlink::testing
