// Throughput of twssim on loopback, Release build: quote ticks streamed from the market
// model to one client as fast as it reads, and a blast of pre-encoded tick frames. The
// client only splits frames (length prefixes), so the figures measure the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/bench/tick_frames.h"
#include "sim/server.h"
#include "sim/tests/contracts.h"
#include "sim/walk.h"
#include "tws/protocol/message_ids.h"
#include "tws/wire/handshake.h"
#include "tws/wire/writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using twssim::testing::aapl;

// A blocking socket client that owns its descriptor: the constructor connects, greets and starts
// the API, so requests can be sent as soon as it exists.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The 4 MiB receive buffer is requested before connecting, because TCP settles its window
    // scaling during the connection setup.
    const int big = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
    // Offers protocol versions 100 to 193. The reply is not read here; it waits in the socket
    // until `count` reads the stream.
    send(tws::wire::handshake_greeting(100, 193));
    twssim::tf::StartApi start;
    start.clientId = 1;
    frame(tws::OUT::START_API, start);
  }
  ~Client() { ::close(fd_); }
  template <class M>
  void frame(int id, M& m) {
    // Encodes the message id, then the fields as version 193 lays them out, the highest version
    // offered in the greeting.
    tws::wire::Writer w;
    w.begin();
    w(id);
    twssim::walk(w, m, 193);
    send(std::string(w.finish()));
  }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), 0); }
  void ask_market_data(long req_id, const tws::Contract& contract) {
    twssim::tf::ReqMktData req;
    req.reqId = req_id;
    req.contract = contract;
    frame(tws::OUT::REQ_MKT_DATA, req);
  }
  // Reads for `seconds` or until `frames` frames arrived; counts tick-price frames.
  std::uint64_t count(double seconds, std::uint64_t frames, double& elapsed) {
    std::vector<char> buf(1 << 20);
    // Bytes held at the front of `buf`: after each pass, the start of a frame that was cut off.
    std::size_t have = 0;
    std::uint64_t ticks = 0;
    const auto start = Clock::now();
    const auto stop = start + std::chrono::duration<double>(seconds);
    // Both limits are tested between reads, and one read can bring many frames.
    while (ticks < frames && Clock::now() < stop) {
      const ssize_t n = ::recv(fd_, buf.data() + have, buf.size() - have, 0);
      // Zero means the server closed the connection and a negative value an error; either way the
      // ticks so far are returned.
      if (n <= 0) break;
      have += static_cast<std::size_t>(n);
      // Lowers `have` to the unconsumed rest. With two whole 20-byte frames and 5 bytes of a
      // third, it goes from 45 to 5, and the next read continues at offset 5.
      ticks += twssim::bench::take_tick_frames(buf, have);
    }
    // Measures the time really spent, so the rate also holds when counting stops early.
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return ticks;
  }

 private:
  int fd_;
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // The first argument sets the length of the model stream only, the second the number of blast
  // frames.
  const std::uint64_t blast = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 50'000'000ULL;

  {  // The market model streaming as fast as the client reads.
    twssim::ServerOptions options;
    options.scenario.tick_interval = std::chrono::milliseconds(0);
    twssim::Server server(std::move(options));
    server.start();
    // Declared after the server, so it is destroyed first: the connection closes before the server
    // goes away, and both are gone before the second measurement.
    Client c(server.port());
    c.ask_market_data(1, aapl());
    double elapsed = 0;
    // All bits set stands for no frame limit, so the time ends this measurement.
    const auto ticks = c.count(seconds, ~0ULL, elapsed);
    std::printf("model stream: %llu tick messages in %.2f s = %.2f million/s\n",
                static_cast<unsigned long long>(ticks), elapsed, ticks / elapsed / 1e6);
  }
  {  // A pre-encoded blast for chosen request ids.
    twssim::ServerOptions options;
    twssim::Server server(std::move(options));
    // The rule has to be in place before the request that triggers it. `answer` false suppresses
    // the normal reply, so no model quotes mix with the counted blast.
    server.add_rule(twssim::Rule::from_json(
        nlohmann::json{{"on", "reqMktData"},
                       {"answer", false},
                       {"send", {{{"blast", {{"reqIds", {1, 2, 3, 4}}, {"count", blast}}}}}}}));
    server.start();
    Client c(server.port());
    c.ask_market_data(1, aapl());
    double elapsed = 0;
    // Here the frame count is the goal and 60 seconds the limit; falling short is reported and
    // gives a failing exit status.
    const auto ticks = c.count(60, blast, elapsed);
    std::printf("blast: %llu tick frames in %.2f s = %.2f million/s%s\n",
                static_cast<unsigned long long>(ticks), elapsed, ticks / elapsed / 1e6,
                ticks == blast ? "" : " (INCOMPLETE)");
    return ticks == blast ? 0 : 1;
  }
}
