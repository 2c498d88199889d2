// twssim's command line, run as the program: every bad flag is refused with its own name
// and exit status 2 before anything listens, and every flag still takes a good value.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "twssim_process.h"

namespace {

// Launches the program as a child process through twssim_test::Twssim, waits for its end and
// gathers exit status, stdout and stderr into one Outcome for the tests to judge. A refused run is
// read from its status and stderr, an accepted one from its status and stdout. The good-value runs
// pass --list-instruments and the help run passes --help, so they print and exit instead of
// staying up.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs twssim with `args` to its end; one still running after 20 s is killed (a refused flag
// ends it at once, so only a regression gets there).
Outcome run_twssim(const std::vector<std::string>& args) {
  twssim_test::Twssim sim(args);
  // Must come before out() and err() are read, so that both hold the text of a run that has ended.
  const int status = sim.finish(std::chrono::seconds(20));
  return {status, sim.out(), sim.err()};
}

TEST(TwssimFlags, BadValuesAreRefusedByName) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages are compared as prefixes, so some rows stop before the end of the real text. The
  // "--port= 7497" row is one argument, and its leading space must survive into the quoted value.
  // In the last row port 0 is a good value; opening the file is what fails.
  const Case cases[] = {
      {{"--port", "99999"}, "--port wants a whole number from 0 to 65535, not '99999'"},
      {{"--port", "-1"}, "--port wants a whole number from 0 to 65535, not '-1'"},
      {{"--port", "abc"}, "--port wants a whole number from 0 to 65535, not 'abc'"},
      {{"--port", "1x"}, "--port wants a whole number from 0 to 65535, not '1x'"},
      {{"--port= 7497"}, "--port wants a whole number from 0 to 65535, not ' 7497'"},
      {{"--port"}, "--port needs a value"},
      {{"--port="}, "--port needs a value"},
      {{"--seed", "abc"}, "--seed wants a whole number from 0 to 18446744073709551615, not 'abc'"},
      {{"--seed", "-1"}, "--seed wants a whole number from 0 to 18446744073709551615, not '-1'"},
      {{"--tick-interval-ms", "-5"},
       "--tick-interval-ms wants a whole number from 0 to 86400000, not '-5'"},
      {{"--speed", "abc"},
       "--speed wants a number above 0 and at most 1000000 (times the wall clock), not 'abc'"},
      {{"--speed", "0"}, "--speed wants a number above 0"},
      {{"--speed", "inf"}, "--speed wants a number above 0"},
      {{"--start", "yesterday"}, "--start wants a whole number from 0 to 253402300799"},
      {{"--start", "-1"}, "--start wants a whole number from 0 to 253402300799"},
      {{"--bogus"}, "unknown option --bogus (see --help)"},
      {{"--latency-ms", "history"}, "--latency-ms: latency \"history\": want contract_details"},
      {{"--latency-ms", "ticks=5"}, "--latency-ms: latency \"ticks=5\": want contract_details"},
      {{"--latency-ms", "history=-1"},
       "--latency-ms: latency \"history=-1\": milliseconds from 0 to 99999999"},
      {{"--port", "0", "--port-file", "/nonexistent-twssim-dir/port"},
       "cannot write the port to --port-file /nonexistent-twssim-dir/port: No such file or "
       "directory"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Outcome run = run_twssim(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("twssim: " + c.message, 0), 0u) << run.err;
    // The first newline must also be the last character. Empty stderr would pass here, since both
    // sides become npos, but the prefix check above already fails on it.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.out.find("listening"), std::string::npos);
  }
}

TEST(TwssimFlags, EveryFlagTakesAGoodValueInEitherForm) {
  // The first row gives values as separate arguments, the second after '='. In
  // --latency-ms=history=5 only the first '=' ends the flag name. The port file's directory does
  // not exist, yet the run must succeed.
  const std::vector<std::vector<std::string>> cases = {
      {"--list-instruments",
       "--port",
       "65535",
       "--address",
       "127.0.0.1",
       "--seed",
       "18446744073709551615",
       "--tick-interval-ms",
       "0",
       "--speed",
       "60",
       "--start",
       "1650533400",
       "--account",
       "DU7654321",
       "--port-file",
       "/nonexistent-twssim-dir/unused",
       "--exchange-rules",
       "--ib-limits",
       "--latency-ms",
       "contract_details=80,history=300,first_tick=40,realtime_bar=20"},
      {"--list-instruments", "--port=0", "--latency-ms=history=5", "--seed=7",
       "--tick-interval-ms=86400000", "--speed=0.5", "--start=0"},
  };
  for (const auto& args : cases) {
    // Labels the row by its third argument, "65535" or "--latency-ms=history=5", so a row needs at
    // least three.
    SCOPED_TRACE(args[2]);
    const Outcome run = run_twssim(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("[", 0), 0u) << run.out.substr(0, 200);
  }
}

TEST(TwssimFlags, HelpNamesEveryFlag) {
  const Outcome run = run_twssim({"--help"});
  EXPECT_EQ(run.status, 0);
  // The two spaces before and one after keep --port from being found in --port-file, and
  // --instruments in --list-instruments. A new flag has to be added here by hand.
  for (const char* flag :
       {"--port", "--address", "--scenario", "--instruments", "--seed", "--tick-interval-ms",
        "--speed", "--start", "--account", "--record", "--port-file", "--exchange-rules",
        "--ib-limits", "--latency-ms", "--list-instruments", "--help"})
    EXPECT_NE(run.out.find(std::string("  ") + flag + " "), std::string::npos) << flag;
}

}  // namespace
