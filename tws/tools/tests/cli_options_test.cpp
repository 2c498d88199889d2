// twscli's command line: what the checks and users rely on, and refusal of bad values.
#include "tws/tools/cli_options.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tws::tools {
namespace {

// Hands argument lists straight to parse_cli_options, with no process or connection involved, and
// checks either the returned CliOptions or the std::invalid_argument it throws. Zero is a legal
// value for --linger and --max-rate but not for --port, and the two tests together pin that
// difference.
TEST(CliOptions, ReadsEveryFlag) {
  const CliOptions o = parse_cli_options({"--host", "10.0.0.5", "--port", "4002", "--client-id",
                                          "17", "--linger", "0", "--max-rate", "0",
                                          "--ready-timeout", "250", "--connect-timeout", "900"});
  EXPECT_EQ(o.host, "10.0.0.5");
  EXPECT_EQ(o.port, 4002);
  EXPECT_EQ(o.client_id, 17);
  EXPECT_EQ(o.linger_ms, 0);
  EXPECT_EQ(o.max_rate, 0);
  EXPECT_EQ(o.ready_timeout_ms, 250);
  EXPECT_EQ(o.connect_timeout_ms, 900);
  EXPECT_FALSE(o.help);
  EXPECT_TRUE(parse_cli_options({"--help"}).help);
}

TEST(CliOptions, RefusesBadArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"--port"},         {"--port", "70000"},     {"--port", "0"},
      {"--port", "12ab"}, {"--client-id", "-1"},   {"--max-rate", "fast"},
      {"--linger", "-5"}, {"--hots", "localhost"}, {"extra"},
  };
  for (const auto& args : cases) {
    // Each case needs at least one argument for args[0]; only the flag is printed, so the four
    // --port cases share one label.
    EXPECT_THROW(parse_cli_options(args), std::invalid_argument) << args[0];
  }
}

}  // namespace
}  // namespace tws::tools
