// Reading the framework configuration: the sections and their types, file order of the
// data fields, and the errors of a missing, malformed or mistyped file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "velkor_trader/config.h"
#include "velkor_trader/errors.h"

namespace velkor_trader {
namespace {

class ConfigFile : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& text) {
    auto path =
        std::filesystem::path(::testing::TempDir()) /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".toml");
    std::ofstream(path) << text;
    return path;
  }

  // The message of the error that loading `text` raises, checked to be of kind E.
  template <class E>
  std::string error_of(const std::string& text) {
    auto path = write(text);
    try {
      load_config(path);
    } catch (const E& e) {
      return e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "wrong error kind: " << e.what();
      return {};
    }
    ADD_FAILURE() << "no error for:\n" << text;
    return {};
  }
};

TEST_F(ConfigFile, ReadsGatewaysTimeStepDataPathsAndSecurities) {
  auto path = write(R"(
TIME_STEP = 300000
[GATEWAYS.Ib]
host = "127.0.0.1"
port = 7497
clientid = 12
broker_account = ""
hedged = true
[GATEWAYS.Other]
rate = 0.5
[DATA_PATH]
kline = "data/k_line"
capdist = "data/capdist"
[[SECURITIES]]
kind = "Futures"
code = "HK.MHImain"
exchange = "SEHK"
expiry_date = "20221030"
)");
  auto config = load_config(path);
  EXPECT_EQ(config.TIME_STEP, 300000);
  auto ib = config.gateway("Ib");
  ASSERT_TRUE(ib.has_value());
  EXPECT_EQ(ib->get_text("host"), "127.0.0.1");
  EXPECT_EQ(ib->get_int("port"), 7497);
  EXPECT_EQ(ib->get_int("clientid"), 12);
  EXPECT_EQ(ib->get_text("broker_account"), "");
  EXPECT_TRUE(ib->get_bool("hedged"));
  EXPECT_THROW(ib->get_text("port"), ValueError);
  EXPECT_EQ(config.gateway("Other")->get_double("rate"), 0.5);
  EXPECT_EQ(config.gateway("Futu"), std::nullopt);
  // File order, not key order.
  ASSERT_EQ(config.DATA_PATH.size(), 2u);
  EXPECT_EQ(config.DATA_PATH[0].first, "kline");
  EXPECT_EQ(config.DATA_PATH[1], (std::pair<std::string, std::string>{"capdist", "data/capdist"}));
  ASSERT_EQ(config.SECURITIES.size(), 1u);
  EXPECT_EQ(config.SECURITIES[0], Futures("HK.MHImain", Exchange::SEHK, "20221030"));
  EXPECT_EQ(config.source, path);
}

TEST_F(ConfigFile, OptionalSectionsMayBeAbsent) {
  auto config = load_config(write("TIME_STEP = 60000\n"));
  EXPECT_TRUE(config.GATEWAYS.empty());
  EXPECT_EQ(config.gateway("Ib"), std::nullopt);
  EXPECT_TRUE(config.DATA_PATH.empty());
  EXPECT_TRUE(config.SECURITIES.empty());
}

TEST_F(ConfigFile, TheShippedExampleLoads) {
  auto config =
      load_config(std::filesystem::path(SOURCE_ROOT) / "velkor_trader_config.example.toml");
  auto ib = config.gateway("Ib");
  ASSERT_TRUE(ib.has_value());
  for (const char* key : {"host", "broker_account"}) EXPECT_NO_THROW(ib->get_text(key)) << key;
  for (const char* key : {"port", "clientid"}) EXPECT_NO_THROW(ib->get_int(key)) << key;
  EXPECT_EQ(config.TIME_STEP, 60000);
  EXPECT_EQ(config.DATA_PATH.at(0).first, "kline");
}

TEST_F(ConfigFile, MissingFileIsALookupErrorNamingIt) {
  auto path = std::filesystem::path(::testing::TempDir()) / "no_such_config.toml";
  try {
    load_config(path);
    FAIL() << "no error";
  } catch (const LookupError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
}

TEST_F(ConfigFile, MalformedFileIsAValueErrorWithFileAndLine) {
  auto message =
      error_of<ValueError>("TIME_STEP = 60000\n[GATEWAYS.Ib]\nhost = \"127.0.0.1\nport = 1\n");
  EXPECT_NE(message.find("MalformedFileIsAValueErrorWithFileAndLine.toml"), std::string::npos)
      << message;
  EXPECT_NE(message.find("line 3"), std::string::npos) << message;
}

TEST_F(ConfigFile, ValuesOfTheWrongTypeNameTheKeyTheLineAndTheValue) {
  struct Case {
    const char* text;
    const char* expected;  // every part must appear in the message
    const char* line;
  };
  const Case cases[] = {
      {"TIME_STEP = \"60000\"\n", "TIME_STEP", "line 1"},
      {"\nTIME_STEP = 0\n", "TIME_STEP", "line 2"},
      {"TIME_STEP = 1\n[GATEWAYS.Ib]\nhost = [1, 2]\n", "GATEWAYS.Ib.host", "line 3"},
      {"TIME_STEP = 1\nGATEWAYS = 5\n", "GATEWAYS", "line 2"},
      {"TIME_STEP = 1\n[GATEWAYS]\nIb = \"x\"\n", "GATEWAYS.Ib", "line 3"},
      {"TIME_STEP = 1\n[DATA_PATH]\nkline = 5\n", "DATA_PATH.kline", "line 3"},
      {"TIME_STEP = 1\n[[SECURITIES]]\nkind = \"Stock\"\ncode = \"US.AAPL\"\nexchange = "
       "\"NASDAQ\"\n",
       "NASDAQ", "line 5"},
      {"TIME_STEP = 1\n[[SECURITIES]]\nkind = \"Bond\"\ncode = \"X\"\nexchange = \"SEHK\"\n",
       "Bond", "line 3"},
      {"TIME_STEP = 1\n[[SECURITIES]]\nkind = \"Stock\"\nexchange = \"SEHK\"\n", "code", "line 2"},
  };
  for (const auto& c : cases) {
    auto message = error_of<ValueError>(c.text);
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.text << " -> " << message;
    EXPECT_NE(message.find(c.line), std::string::npos) << c.text << " -> " << message;
  }
  auto missing = error_of<LookupError>("[GATEWAYS.Ib]\nhost = \"h\"\n");
  EXPECT_NE(missing.find("TIME_STEP"), std::string::npos) << missing;
}

TEST_F(ConfigFile, ProcessConfigurationComesFromTheEnvironmentOrIsInstalled) {
  auto path = write("TIME_STEP = 90000\n");
  setenv("VELKOR_TRADER_CONFIG", path.c_str(), 1);
  EXPECT_EQ(default_config_path(), path);
  unsetenv("VELKOR_TRADER_CONFIG");
  EXPECT_EQ(default_config_path(), std::filesystem::path("velkor_trader_config.toml"));

  auto installed = load_config(path);
  set_velkor_trader_config(installed);
  EXPECT_EQ(velkor_trader_config()->TIME_STEP, 90000);
  installed.TIME_STEP = 120000;
  set_velkor_trader_config(installed);
  EXPECT_EQ(velkor_trader_config()->TIME_STEP, 120000);
}

}  // namespace
}  // namespace velkor_trader
