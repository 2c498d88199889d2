// twssim run as a child process by the program's tests, its standard output and error
// read into strings.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace twssim_test {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A running twssim with its standard output and error read into strings. A child still
// running at the end is killed.
class Twssim {
 public:
  explicit Twssim(std::vector<std::string> args) {
    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    args.insert(args.begin(), TWSSIM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
    EXPECT_GT(pid_, 0) << "cannot start " << TWSSIM_PROGRAM;
  }
  ~Twssim() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }

  // Reads until `text` is in standard output (0) or error (1), or the deadline passes.
  bool wait_for(int stream, const std::string& text, Steady::duration within = 5s) {
    const auto deadline = Steady::now() + within;
    while (texts_[stream].find(text) == std::string::npos) {
      if (!read_some(deadline)) return false;
    }
    return true;
  }

  // The port from "twssim listening on 127.0.0.1:PORT".
  int port() {
    const std::string mark = "listening on 127.0.0.1:";
    if (!wait_for(0, mark) || !wait_for(0, "\n")) return 0;
    return std::stoi(texts_[0].substr(texts_[0].find(mark) + mark.size()));
  }

  // Sends `signal` and reads to the end; the time until the exit and its status.
  std::pair<Steady::duration, int> stop(int signal) {
    const auto sent = Steady::now();
    ::kill(pid_, signal);
    while (read_some(sent + 10s)) {
    }
    const int status = reap();
    return {Steady::now() - sent, status};
  }

  // Reads to the end and returns the exit status; a child still running after `within` is
  // killed and fails the test (one that exits by itself never waits that long).
  int finish(Steady::duration within) {
    const auto deadline = Steady::now() + within;
    while (read_some(deadline)) {
    }
    if (fds_[0] >= 0 || fds_[1] >= 0) {
      ADD_FAILURE() << "twssim still running";
      if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    return reap();
  }

  const std::string& out() const { return texts_[0]; }
  const std::string& err() const { return texts_[1]; }

 private:
  // Waits for the exit: its status, -1 for a child that was killed or never started.
  int reap() {
    if (pid_ <= 0) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // False once both pipes are closed or the deadline passed.
  bool read_some(Steady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    if (left <= 0 || (fds_[0] < 0 && fds_[1] < 0)) return false;
    pollfd p[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(left)) <= 0) return true;
    for (int k = 0; k < 2; ++k) {
      if (fds_[k] < 0 || p[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds_[k], buffer, sizeof buffer);
      if (n > 0) {
        texts_[k].append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds_[k]);
        fds_[k] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  std::string texts_[2];
};

}  // namespace twssim_test
