// twssim as a running program: notices reach standard error as whole lines while it runs,
// and a signal stops it at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace {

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
    int status = 0;
    ::waitpid(pid_, &status, 0);
    const auto took = Steady::now() - sent;
    pid_ = -1;
    return {took, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  const std::string& out() const { return texts_[0]; }
  const std::string& err() const { return texts_[1]; }

 private:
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

std::string frame(const std::string& payload) {
  const std::uint32_t length = htonl(static_cast<std::uint32_t>(payload.size()));
  return std::string(reinterpret_cast<const char*>(&length), 4) + payload;
}

// A loopback connection that sends `bytes` and stays open until destroyed.
struct Client {
  Client(int port, const std::string& bytes) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    local_port = ntohs(addr.sin_port);
  }
  ~Client() { ::close(fd); }
  // Reads until `text` arrived; false after 5 s.
  bool receive(const std::string& text) {
    const auto deadline = Steady::now() + 5s;
    while (got.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      pollfd p{fd, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  std::string got;
  int fd = -1;
  int local_port = 0;
};

// Each field ends in a NUL, as on the wire.
std::string fields(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += v + '\0';
  return out;
}

const std::string kGreeting = std::string("API\0", 4) + frame("v100..193");
const std::string kStartApi7 = frame(fields({"71", "2", "7", ""}));

TEST(TwssimProgram, RefusedConnectionsAreNoticedOnStderrWhileItRuns) {
  Twssim sim({"--port", "0"});
  const int port = sim.port();
  ASSERT_GT(port, 0) << sim.err();
  Client first(port, kGreeting + kStartApi7);
  ASSERT_TRUE(first.receive("2158")) << "the last farm notice of the handshake";
  struct Case {
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "it does not start with the API prefix"},
      {std::string("API\0", 4) + frame("v1..2"), "no common version in 'v1..2'"},
      {kGreeting + kStartApi7, "client id 7 is already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Client refused(port, c.bytes);
    const std::string line =
        "twssim: refused a connection from 127.0.0.1:" + std::to_string(refused.local_port) + ": " +
        c.reason + "\n";
    EXPECT_TRUE(sim.wait_for(1, line)) << sim.err();
  }
  EXPECT_EQ(sim.out().find("refused"), std::string::npos) << "notices stay off stdout";
}

TEST(TwssimProgram, StopsPromptlyOnASignalWithAClientConnected) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Twssim sim({"--port", "0", "--speed", "60"});
    const int port = sim.port();
    ASSERT_GT(port, 0) << sim.err();
    Client client(port, kGreeting + kStartApi7);
    ASSERT_TRUE(client.receive("2158"));
    const auto [took, status] = sim.stop(signal);
    EXPECT_EQ(status, 0) << sim.err();
    // The goal is far below this; the bound only keeps a loaded machine from failing it.
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    EXPECT_NE(sim.out().find("twssim stopped\n"), std::string::npos) << sim.out();
  }
}

}  // namespace
