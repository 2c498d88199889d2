// Reading the framework configuration: the sections and their types, file order of the
// data fields, and the errors of a missing, malformed or mistyped file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "velkor_trader/base_gateway.h"
#include "velkor_trader/config.h"
#include "velkor_trader/errors.h"

namespace velkor_trader {
namespace {

// Gives each test a configuration file on disk, because load_config() takes a path and its
// messages quote it.
class ConfigFile : public ::testing::Test {
 protected:
  // The file is named after the running test, so tests do not overwrite each other's files; a
  // second call within one test replaces the first text under the same path.
  std::filesystem::path write(const std::string& text) {
    auto path =
        std::filesystem::path(::testing::TempDir()) /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".toml");
    // The temporary stream is flushed and closed at the end of this statement, so a load that
    // follows sees the whole text.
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
      // ADD_FAILURE records the failure and lets the function go on to return a string; the fatal
      // macros work only in functions returning void.
      ADD_FAILURE() << "wrong error kind: " << e.what();
      return {};
    }
    ADD_FAILURE() << "no error for:\n" << text;
    return {};
  }
};

// One file with every section filled in, read back through the typed accessors.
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
  // A fatal check, because the lines below dereference the optional.
  ASSERT_TRUE(ib.has_value());
  EXPECT_EQ(ib->get_text("host"), "127.0.0.1");
  EXPECT_EQ(ib->get_int("port"), 7497);
  EXPECT_EQ(ib->get_int("clientid"), 12);
  EXPECT_EQ(ib->get_text("broker_account"), "");
  EXPECT_TRUE(ib->get_bool("hedged"));
  // The port is an integer in the file, and asking for it as text is an error, not a conversion.
  EXPECT_THROW(ib->get_text("port"), ValueError);
  EXPECT_EQ(config.gateway("Other")->get_double("rate"), 0.5);
  EXPECT_EQ(config.gateway("Futu"), std::nullopt);
  // File order, not key order.
  ASSERT_EQ(config.DATA_PATH.size(), 2u);
  // Sorted by key, "capdist" would come before "kline", so this pair of checks tells file order
  // from key order.
  EXPECT_EQ(config.DATA_PATH[0].first, "kline");
  EXPECT_EQ(config.DATA_PATH[1], (std::pair<std::string, std::string>{"capdist", "data/capdist"}));
  ASSERT_EQ(config.SECURITIES.size(), 1u);
  // Compares as the base Security, so the kind, code, exchange, expiry and currency must all
  // match.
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
  // The values are left open so the example can be edited; only the presence and type of each key
  // are fixed, and the key is printed on failure.
  for (const char* key : {"host", "broker_account"}) EXPECT_NO_THROW(ib->get_text(key)) << key;
  for (const char* key : {"port", "clientid"}) EXPECT_NO_THROW(ib->get_int(key)) << key;
  EXPECT_EQ(config.TIME_STEP, 60000);
  EXPECT_EQ(config.DATA_PATH.at(0).first, "kline");
}

TEST_F(ConfigFile, MissingFileIsALookupErrorNamingIt) {
  auto path = std::filesystem::path(::testing::TempDir()) / "no_such_config.toml";
  try {
    load_config(path);
    // Reached only if the load did not throw; without it a loader that accepts a missing path
    // would pass the test.
    FAIL() << "no error";
  } catch (const LookupError& e) {
    EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
  }
}

TEST_F(ConfigFile, MalformedFileIsAValueErrorWithFileAndLine) {
  auto message =
      error_of<ValueError>("TIME_STEP = 60000\n[GATEWAYS.Ib]\nhost = \"127.0.0.1\nport = 1\n");
  // The file name comes from the test's own name through write(), so renaming the test means
  // changing this string as well.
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
      {"TIME_STEP = 60000\n[GATEWAYS.Ib]\nhost = [1, 2]\n", "GATEWAYS.Ib.host", "line 3"},
      {"TIME_STEP = 60000\nGATEWAYS = 5\n", "GATEWAYS", "line 2"},
      {"TIME_STEP = 60000\n[GATEWAYS]\nIb = \"x\"\n", "GATEWAYS.Ib", "line 3"},
      {"TIME_STEP = 60000\n[DATA_PATH]\nkline = 5\n", "DATA_PATH.kline", "line 3"},
      {"TIME_STEP = 60000\n[[SECURITIES]]\nkind = \"Stock\"\ncode = \"US.AAPL\"\nexchange = "
       "\"NASDAQ\"\n",
       "NASDAQ", "line 5"},
      {"TIME_STEP = 60000\n[[SECURITIES]]\nkind = \"Bond\"\ncode = \"X\"\nexchange = \"SEHK\"\n",
       "Bond", "line 3"},
      {"TIME_STEP = 60000\n[[SECURITIES]]\nkind = \"Stock\"\nexchange = \"SEHK\"\n", "code",
       "line 2"},
  };
  for (const auto& c : cases) {
    auto message = error_of<ValueError>(c.text);
    EXPECT_NE(message.find(c.expected), std::string::npos) << c.text << " -> " << message;
    EXPECT_NE(message.find(c.line), std::string::npos) << c.text << " -> " << message;
  }
  // An absent TIME_STEP is a LookupError, unlike a present one of the wrong type or value, which
  // is a ValueError above.
  auto missing = error_of<LookupError>("[GATEWAYS.Ib]\nhost = \"h\"\n");
  EXPECT_NE(missing.find("TIME_STEP"), std::string::npos) << missing;
}

// What would reach the broker other than as written: a step that is no whole minute, a
// control character in a code, an exchange or a setting (which would split the message on
// the wire), an expiry TWS cannot read. Each names its key, the line, and the security.
TEST_F(ConfigFile, SettingsThatWouldDoSomethingElseAreRefusedNamingTheirKey) {
  // Holds std::string because several texts are joined from the stock prefix at run time.
  struct Case {
    std::string text;
    std::string expected;  // the whole message after the file's name
  };
  const std::string stock = "TIME_STEP = 60000\n[[SECURITIES]]\nkind = \"Stock\"\n";
  const Case cases[] = {
      {"TIME_STEP = 90000\n",
       " line 1: TIME_STEP must be a whole number of minutes (a multiple of 60000 milliseconds), "
       "got 90000"},
      {"TIME_STEP = 1\n",
       " line 1: TIME_STEP must be a whole number of minutes (a multiple of 60000 milliseconds), "
       "got 1"},
      {stock + "code = \"HK.01157\\u0000SEHK\\u0000HKD\"\nexchange = \"SEHK\"\n",
       " line 4: SECURITIES code \"HK.01157\\x00SEHK\\x00HKD\" holds a control character (\\x00 "
       "at position 8)"},
      {stock + "code = \"HK.01157\"\nexchange = \"SEHK\\t\"\n",
       " line 5: SECURITIES entry \"HK.01157\": exchange \"SEHK\\x09\" holds a control character "
       "(\\x09 at position 4)"},
      {"TIME_STEP = 60000\n[GATEWAYS.Ib]\nbroker_account = \"DU1\\u0000\"\n",
       " line 3: GATEWAYS.Ib.broker_account \"DU1\\x00\" holds a control character (\\x00 at "
       "position 3)"},
      {"TIME_STEP = 60000\n[[SECURITIES]]\nkind = \"Futures\"\ncode = \"US.ES\"\nexchange = "
       "\"CME\"\nexpiry_date = \"banana\"\n",
       " line 2: Security \"US.ES\": expiry_date must be YYYYMM or YYYYMMDD, got \"banana\""},
      {"TIME_STEP = 60000\n[[SECURITIES]]\nkind = \"Futures\"\ncode = \"US.ES\"\nexchange = "
       "\"CME\"\nexpiry_date = \"202713\"\n",
       " line 2: Security \"US.ES\": expiry_date must be YYYYMM or YYYYMMDD, got \"202713\""},
      // A kind of the wrong type is named once, not wrapped in its own prefix again.
      {"TIME_STEP = 60000\n[[SECURITIES]]\nkind = 5\ncode = \"X\"\nexchange = \"SEHK\"\n",
       " line 3: SECURITIES.kind must be text"},
  };
  for (const auto& c : cases) {
    // Written here only to learn the path; error_of() writes the same text to the same file again.
    auto path = write(c.text);
    const std::string message = error_of<ValueError>(c.text);
    // Compares the whole message, so a prefix added twice fails here where a search for a part
    // would still pass.
    EXPECT_EQ(message, "Bad configuration in " + path.string() + c.expected) << c.text;
  }
}

// Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never reaches an
// end, so a loader that simply read these paths would hang instead of failing.
TEST_F(ConfigFile, ADirectoryFifoOrDeviceIsNotAConfigurationFile) {
  // The process id keeps test programs running at the same time from sharing one FIFO.
  const auto fifo =
      std::filesystem::path(::testing::TempDir()) / ("config_fifo." + std::to_string(::getpid()));
  // mkfifo fails if the path exists, so one left by an earlier run with the same id is removed
  // first.
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::filesystem::path, const char*> cases[] = {
      {::testing::TempDir(), "a directory"},
      {fifo, "a FIFO"},
      {"/dev/zero", "a device or special file"},
  };
  for (const auto& [path, what] : cases) {
    try {
      load_config(path);
      ADD_FAILURE() << "no error for " << path;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Configuration file " + path.string() + " is not a regular file (" + what + ")");
    }
  }
  std::filesystem::remove(fifo);
}

TEST(SecurityText, ControlCharactersAndBadExpiriesAreValueErrorsNamingFieldAndSecurity) {
  // Returns the text "no error" when nothing is thrown, so one comparison covers both the refused
  // and the accepted cases.
  auto error_of = [](auto make) -> std::string {
    try {
      make();
    } catch (const ValueError& e) {
      return e.what();
    }
    return "no error";
  };
  using namespace std::string_literals;
  // The s suffix keeps the full length; a plain literal would be cut at its first zero character
  // and the code would look valid.
  EXPECT_EQ(error_of([] { Stock("HK.01157\0SEHK\0HKD"s, Exchange::SEHK); }),
            "Security code \"HK.01157\\x00SEHK\\x00HKD\" holds a control character (\\x00 at "
            "position 8)");
  EXPECT_EQ(error_of([] { Stock("HK.01157", Exchange::SEHK, "HK\x7f"); }),
            "Security \"HK.01157\": quote_currency \"HK\\x7f\" holds a control character (\\x7f "
            "at position 2)");
  // Seven digits match neither the six-digit nor the eight-digit form.
  EXPECT_EQ(error_of([] { Futures("US.ES", Exchange::CME, "2027031"); }),
            "Security \"US.ES\": expiry_date must be YYYYMM or YYYYMMDD, got \"2027031\"");
  EXPECT_EQ(error_of([] { Futures("US.ES", Exchange::CME, "20270319"); }), "no error");
  // A field assigned after construction is caught before any gateway connects.
  Security assigned = Stock("HK.01157", Exchange::SEHK);
  // Plain assignment runs no check, so the value stays bad until the gateway's constructor looks
  // at it.
  assigned.code = "HK.01157\nX";
  EXPECT_EQ(error_of([&] { BaseGateway gateway({assigned}, "Test"); }),
            "Security code \"HK.01157\\x0aX\" holds a control character (\\x0a at position 8)");
}

TEST_F(ConfigFile, ProcessConfigurationComesFromTheEnvironmentOrIsInstalled) {
  auto path = write("TIME_STEP = 180000\n");
  // The last argument allows overwriting, so a value already set in the environment does not
  // affect the test.
  setenv("VELKOR_TRADER_CONFIG", path.c_str(), 1);
  EXPECT_EQ(default_config_path(), path);
  // With the variable gone the default is a relative path, looked up in the working directory.
  unsetenv("VELKOR_TRADER_CONFIG");
  EXPECT_EQ(default_config_path(), std::filesystem::path("velkor_trader_config.toml"));

  auto installed = load_config(path);
  set_velkor_trader_config(installed);
  EXPECT_EQ(velkor_trader_config()->TIME_STEP, 180000);
  // Installing a second, different value shows that a later call replaces the configuration in
  // force.
  installed.TIME_STEP = 120000;
  set_velkor_trader_config(installed);
  EXPECT_EQ(velkor_trader_config()->TIME_STEP, 120000);
}

}  // namespace
}  // namespace velkor_trader
