// twssim as a running program: notices reach standard error as whole lines while it runs,
// and a signal stops it at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "twssim_process.h"

namespace {

using twssim_test::Steady;
using twssim_test::Twssim;
using namespace std::chrono_literals;

// Builds one wire message: a four-byte length in network byte order, then the payload. The length
// leaves out its own four bytes, so `frame("v1..2")` starts with 0, 0, 0, 5.
std::string frame(const std::string& payload) {
  const std::uint32_t length = htonl(static_cast<std::uint32_t>(payload.size()));
  return std::string(reinterpret_cast<const char*>(&length), 4) + payload;
}

// A loopback connection that sends `bytes` and stays open until destroyed.
struct Client {
  // The checks are EXPECT because gtest's ASSERT macros return from the function, which a
  // constructor does not allow.
  Client(int port, const std::string& bytes) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // With MSG_NOSIGNAL a connection already closed by the program fails this check instead of
    // killing the test with SIGPIPE.
    EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    // The kernel chose the local port during connect; it is read back because the program's
    // refusal notice names it.
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    local_port = ntohs(addr.sin_port);
  }
  ~Client() { ::close(fd); }
  // Reads until `text` arrived; false after 5 s.
  bool receive(const std::string& text) {
    // One deadline covers the whole wait, so data trickling in cannot extend it.
    const auto deadline = Steady::now() + 5s;
    // Searching all that has arrived finds text split over two reads, or received by an earlier
    // call.
    while (got.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
      pollfd p{fd, POLLIN, 0};
      // The test for `left <= 0` must come first, as a negative timeout makes poll wait without
      // limit.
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
  // The NUL is added as a char; a "\0" string literal would add nothing. An empty value still
  // yields its terminator.
  for (const std::string& v : values) out += v + '\0';
  return out;
}

// The explicit length keeps the NUL in the prefix, which goes out ahead of the first frame and is
// not framed itself.
const std::string kGreeting = std::string("API\0", 4) + frame("v100..193");
const std::string kStartApi7 = frame(fields({"71", "2", "7", ""}));

TEST(TwssimProgram, RefusedConnectionsAreNoticedOnStderrWhileItRuns) {
  // Port 0 lets the system pick a free port, which the program then reports.
  Twssim sim({"--port", "0"});
  const int port = sim.port();
  ASSERT_GT(port, 0) << sim.err();
  // This client has to stay connected through the loop: the last case is refused because id 7 is
  // still taken.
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
    // The local port makes the line specific to this connection, so a notice from an earlier case
    // cannot satisfy the wait.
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
    // Waiting for the end of the handshake ensures the signal meets a session that is really
    // established.
    ASSERT_TRUE(client.receive("2158"));
    const auto [took, status] = sim.stop(signal);
    EXPECT_EQ(status, 0) << sim.err();
    // The goal is far below this; the bound only keeps a loaded machine from failing it.
    EXPECT_LT(took, 1s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
    // Together with status 0, this last line shows that the program ran its own shutdown and was
    // not simply killed.
    EXPECT_NE(sim.out().find("twssim stopped\n"), std::string::npos) << sim.out();
  }
}

}  // namespace
