// twssim's command line, run as the program: every bad flag is refused with its own name
// and exit status 2 before anything listens, and every flag still takes a good value.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs twssim with `args`; one that is still running after 20 s is killed (a refused flag
// ends it at once, so only a regression gets there).
Outcome run_twssim(const std::vector<std::string>& args) {
  int out[2], err[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<std::string> all = {TWSSIM_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Outcome run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << TWSSIM_PROGRAM;
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* text[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      ADD_FAILURE() << "twssim still running";
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        text[k]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[k].fd = -1;
        --open;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(TwssimFlags, BadValuesAreRefusedByName) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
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
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.out.find("listening"), std::string::npos);
  }
}

TEST(TwssimFlags, EveryFlagTakesAGoodValueInEitherForm) {
  const std::vector<std::vector<std::string>> cases = {
      {"--list-instruments", "--port", "65535", "--address", "127.0.0.1", "--seed",
       "18446744073709551615", "--tick-interval-ms", "0", "--speed", "60", "--start", "1650533400",
       "--account", "DU7654321", "--port-file", "/nonexistent-twssim-dir/unused",
       "--exchange-rules"},
      {"--list-instruments", "--port=0", "--seed=7", "--tick-interval-ms=86400000", "--speed=0.5",
       "--start=0"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[2]);
    const Outcome run = run_twssim(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("[", 0), 0u) << run.out.substr(0, 200);
  }
}

}  // namespace
