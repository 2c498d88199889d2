// The gateway as the framework loads it: the module's entry point through the framework's
// loader (with the settings section of the process's configuration), and through the
// velkor-run host as a user starts it.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>

#include "gateways/ib/brokerlink/connection_errors.h"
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

// What a host learns of the connection: a lost one is named until close(); a client id that
// TWS refuses (326) is named as such, not as a lost handshake.
TEST_F(PluginTest, TheHostLearnsOfALostConnectionAndAClientIdInUse) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "reqAccountUpdates", "answer": false, "drop": true})"));
  auto gw = make({hk_stock()});
  EXPECT_EQ(gw->connection_lost(), std::nullopt);
  try {
    make({}, {}, test_setup(1));
    ADD_FAILURE() << "a second client with id 1 was let in";
  } catch (const velkor_trader::ConnectionError& e) {
    EXPECT_STREQ(e.what(), "client id 1 is already in use by another connection");
  }
  EXPECT_EQ(gw->connection_lost(), std::nullopt) << "the first client keeps its connection";

  EXPECT_THROW(gw->get_broker_balance(), velkor_trader::ConnectionError);
  std::optional<std::string> lost;
  for (int i = 0; i < 100 && !(lost = gw->connection_lost()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(lost, "Connection to TWS at 127.0.0.1:" + std::to_string(sim->port()) + " lost");
  gw->close();
  EXPECT_EQ(gw->connection_lost(), std::nullopt) << "a closed gateway has nothing to lose";
}

// The module tells a host its key, its file and TWS's set-up hints, and which construction
// failures mean TWS was not there: a refused or lost connection and the handshake's time-out,
// not a time-out on data or bad settings.
TEST(PluginDescription, NamesTheGatewayAndTellsConnectionFailuresApart) {
  auto library = velkor_trader::GatewayLibrary::open(BROKERLINK_MODULE);
  const auto* description = library.description();
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->key, "Ib");
  EXPECT_EQ(std::filesystem::path(BROKERLINK_MODULE).filename(), description->library);
  ASSERT_NE(description->is_connection_failure, nullptr);
  EXPECT_TRUE(description->is_connection_failure(velkor_trader::ConnectionError("refused")));
  EXPECT_TRUE(description->is_connection_failure(HandshakeTimeoutError("no nextValidId")));
  EXPECT_FALSE(description->is_connection_failure(
      velkor_trader::TimeoutError("Timed out waiting for contract details: HK.01157")));
  EXPECT_FALSE(description->is_connection_failure(velkor_trader::ValueError("port")));
  ASSERT_NE(description->connection_hints, nullptr);
  const auto hints =
      description->connection_hints(Options{{"host", "10.0.0.2"}, {"port", 4001}, {"clientid", 9}});
  ASSERT_EQ(hints.size(), 3u);
  EXPECT_NE(hints[0].find("listening on 10.0.0.2:4001? API ports: 7497 paper TWS"),
            std::string::npos)
      << hints[0];
  EXPECT_NE(hints[2].find("clientid 9 must not be in use"), std::string::npos) << hints[2];
  EXPECT_NE(description->connection_hints({})[0].find("listening on ?:?"), std::string::npos);
}

}  // namespace
}  // namespace brokerlink::testing
