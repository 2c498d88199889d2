// Our EClient against twssim over loopback, Release build, beside the wire's own figures in
// the same run:
//   blast       a twssim blast of tick-price frames read by a bare frame splitter (the
//               wire's limit) and by EClient::run() with every tickPrice/tickSize callback
//   ping-pong   a raw loopback round trip of one small frame (no client, no server logic)
//   currentTime reqCurrentTime -> currentTime through EClient and twssim
//   placeOrder  placeOrder -> first orderStatus, with 10 .. N resting orders in the book,
//               beside a raw client sending pre-encoded orders to the same simulator
//   client work the client's own work in one placeOrder round trip, from memory
//   node        the independent Node client (@stoqey/ib) reading a blast, when node and
//               conformance/node_modules are there
// Usage: twssim_client_bench [blast frames (20000000)] [max resting orders (100000)]
//                            [node blast frames (1000000, 0 skips)]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sim/bench/tick_frames.h"
#include "sim/server.h"
#include "sim/tests/contracts.h"
#include "sim/tests/raw_client.h"
#include "sim/walk.h"
#include "tws/bench/loopback_listener.h"
#include "tws/client/eclient.h"
#include "tws/messages/decoder.h"
#include "tws/protocol/message_ids.h"
#include "tws/wire/writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using twssim::testing::aapl;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Spread {
  double median = 0;
  double p99 = 0;
};

Spread spread(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) return {};
  return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

using tws::bench::write_all;

twssim::Rule blast_rule(std::uint64_t frames) {
  return twssim::Rule::from_json(
      nlohmann::json{{"on", "reqMktData"},
                     {"answer", false},
                     {"send", {{{"blast", {{"reqIds", {1, 2, 3, 4}}, {"count", frames}}}}}}});
}

twssim::ServerOptions quiet_server() {
  twssim::ServerOptions options;
  options.keep_recording = false;
  return options;
}

// One request's frame, as twssim's own field walk writes it.
template <class M>
std::string_view encode(tws::wire::Writer& w, int msg_id, M& m) {
  w.begin();
  w(msg_id);
  twssim::walk(w, m, 193);
  return w.finish();
}

// The wire's limit: the blast read by a client that only splits frames.
double raw_blast(std::uint64_t frames) {
  twssim::Server server(quiet_server());
  server.add_rule(blast_rule(frames));
  server.start();
  twssim::testing::RawClient conn(server.port());
  conn.connect(1);  // nothing follows its last notice until the request below
  const int fd = conn.fd();
  tws::wire::Writer w;
  twssim::tf::ReqMktData req;
  req.reqId = 1;
  req.contract = aapl();
  const std::string_view bytes = encode(w, tws::OUT::REQ_MKT_DATA, req);
  const auto t0 = Clock::now();
  write_all(fd, bytes);
  std::vector<char> buf(1 << 20);
  std::size_t have = 0;
  std::uint64_t ticks = 0;
  while (ticks < frames) {
    const ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
    ticks += twssim::bench::take_tick_frames(buf, have);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return ticks == frames ? static_cast<double>(ticks) / seconds : 0;
}

// Counts ticks, and signals the answers the round trips wait for.
class BenchWrapper : public tws::EWrapper {
 public:
  void tickPrice(tws::TickerId, tws::TickType, double price, const tws::TickAttrib&) override {
    sum += price;
    if (++prices == target) {
      done_at = Clock::now();
      done.store(true, std::memory_order_release);
    }
  }
  void tickSize(tws::TickerId, tws::TickType, tws::Decimal) override { ++sizes; }
  void currentTime(long) override { answers.fetch_add(1, std::memory_order_release); }
  void orderStatus(tws::OrderId id, const std::string&, tws::Decimal, tws::Decimal, double,
                   long long, int, double, int, const std::string&, double) override {
    if (id == awaited.load(std::memory_order_relaxed))
      answers.fetch_add(1, std::memory_order_release);
  }
  void nextValidId(tws::OrderId id) override {
    next_id = id;
    ready.store(true, std::memory_order_release);
  }

  std::uint64_t target = 0;
  std::uint64_t prices = 0;
  std::uint64_t sizes = 0;
  double sum = 0;
  Clock::time_point done_at;  // written before `done`
  std::atomic<bool> done{false};
  std::atomic<long> answers{0};
  std::atomic<long> awaited{-1};
  std::atomic<bool> ready{false};
  long next_id = 0;
};

// A connected EClient whose loop runs on its own thread.
struct Client {
  explicit Client(int port) {
    client.setMaxMessagesPerSecond(0);
    if (!client.connect("127.0.0.1", port, 1)) std::exit(1);
    loop = std::thread([this] { client.run(); });
    while (!wrapper.ready.load(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~Client() {
    client.disconnect();
    loop.join();
  }
  // Waits (spinning, as a latency-minded caller would) for the next answer.
  void await(long before) {
    while (wrapper.answers.load(std::memory_order_acquire) == before) {
    }
  }
  BenchWrapper wrapper;
  tws::EClient client{wrapper};
  std::thread loop;
};

double client_blast(std::uint64_t frames) {
  twssim::Server server(quiet_server());
  server.add_rule(blast_rule(frames));
  server.start();
  Client c(server.port());
  c.wrapper.target = frames;
  const auto t0 = Clock::now();
  c.client.reqMktData(1, aapl(), "", false, false, {});
  while (!c.wrapper.done.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double seconds = std::chrono::duration<double>(c.wrapper.done_at - t0).count();
  if (c.wrapper.sizes < frames) return 0;
  return static_cast<double>(frames) / seconds;
}

// The Node client reading a blast through node_blast.js; 0 when it cannot run.
double node_blast(std::uint64_t frames) {
#if defined(TWSSIM_NODE) && defined(TWSSIM_NODE_BLAST)
  twssim::Server server(quiet_server());
  server.add_rule(blast_rule(frames));
  server.start();
  const std::string command = std::string(TWSSIM_NODE) + " " + TWSSIM_NODE_BLAST + " " +
                              std::to_string(server.port()) + " " + std::to_string(frames) +
                              " 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return 0;
  char line[512];
  double rate = 0;
  while (std::fgets(line, sizeof line, out)) {
    if (std::strncmp(line, "node: ", 6) == 0) rate = std::atof(line + 6);
  }
  ::pclose(out);
  return rate;
#else
  (void)frames;
  return 0;
#endif
}

// A raw echo peer: one small frame there and back over loopback, the floor of any round trip.
class PingPong {
 public:
  PingPong() {
    echo_ = std::thread([this] {
      const int fd = listener_.accept();
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      char buf[64];
      while (::recv(fd, buf, sizeof buf, 0) > 0) write_all(fd, frame_);
      ::close(fd);
    });
    fd_ = connect_loopback(listener_.port());
  }
  ~PingPong() {
    ::close(fd_);
    echo_.join();
  }
  double once() {
    char buf[64];
    const auto t0 = Clock::now();
    write_all(fd_, frame_);
    std::size_t got = 0;
    while (got < frame_.size()) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return micros(Clock::now() - t0);
  }

 private:
  const std::string frame_{
      "\0\0\0\x04"
      "49\0"
      "1",
      8};
  tws::bench::LoopbackListener listener_;
  int fd_ = -1;
  std::thread echo_;
};

// The floor of a round trip against the same simulator: a second connection (its own
// client id, so its own order ids) through the simulator tests' raw client, sending bytes
// encoded before the clock starts and stopping at the answer's frame. Set beside EClient's
// round trip, the difference is the client's own share: the simulator's work and the wire
// are in both.
class RawClient {
 public:
  explicit RawClient(int port) : conn_(port) {
    for (const auto& f : conn_.connect(2)) {
      if (f.msg_id == tws::IN::NEXT_VALID_ID) next_id_ = f.as<twssim::tf::NextValidId>().orderId;
    }
  }

  double current_time() {
    twssim::tf::VersionOnly request;
    const std::string bytes(encode(w_, tws::OUT::REQ_CURRENT_TIME, request));
    const auto t0 = Clock::now();
    conn_.send_raw(bytes);
    conn_.next_of(tws::IN::CURRENT_TIME);
    return micros(Clock::now() - t0);
  }

  // The frames twssim answers one placeOrder with, up to and including its status, each
  // whole (message id first) as the decoder takes it.
  std::vector<std::string> answers_to(const tws::Contract& contract, const tws::Order& order) {
    conn_.send_raw(std::string(encode_order(contract, order)));
    std::vector<std::string> frames;
    while (auto f = conn_.next()) {
      frames.push_back(std::to_string(f->msg_id) + '\0' + f->payload);
      if (is_status_of_last(*f)) break;
    }
    return frames;
  }

  double place_order(const tws::Contract& contract, const tws::Order& order) {
    const std::string bytes(encode_order(contract, order));
    const auto t0 = Clock::now();
    conn_.send_raw(bytes);
    await_status();
    return micros(Clock::now() - t0);
  }

  // Cancels the last order placed and waits for its status, untimed.
  void cancel_last() {
    twssim::tf::CancelOrder cancel;
    cancel.orderId = last_id_;
    conn_.send(tws::OUT::CANCEL_ORDER, cancel);
    await_status();
  }

 private:
  // A placeOrder frame under the next order id, which becomes last_id_.
  std::string_view encode_order(const tws::Contract& contract, const tws::Order& order) {
    twssim::tf::PlaceOrder place;
    place.orderId = last_id_ = next_id_++;
    place.contract = contract;
    place.order = order;
    return encode(w_, tws::OUT::PLACE_ORDER, place);
  }

  bool is_status_of_last(const twssim::testing::Frame& f) const {
    return f.msg_id == tws::IN::ORDER_STATUS && f.as<twssim::tf::OrderStatus>().orderId == last_id_;
  }

  void await_status() {
    for (;;) {
      auto f = conn_.next_of(tws::IN::ORDER_STATUS);
      if (!f) {
        std::fprintf(stderr, "raw client: no order status\n");
        std::exit(1);
      }
      if (is_status_of_last(*f)) return;
    }
  }

  twssim::testing::RawClient conn_;
  tws::wire::Writer w_;
  long next_id_ = 0;
  long last_id_ = 0;
};

// Round trips are sampled in turn with the ping-pong and the raw client, so that all three
// see the same machine.
struct Samples {
  std::vector<double> ping;
  std::vector<double> raw;
  std::vector<double> client;
  // The client's share is the median of each sample's difference to the raw client's
  // sample taken next to it, which cancels what the machine did to both.
  void print(const std::string& what) const {
    const Spread p = spread(ping);
    const Spread r = spread(raw);
    const Spread c = spread(client);
    std::vector<double> differences;
    for (std::size_t i = 0; i < client.size() && i < raw.size(); ++i)
      differences.push_back(client[i] - raw[i]);
    std::printf(
        "%s: median %.1f us, p99 %.1f us; raw ping-pong median %.1f us, p99 %.1f us; raw "
        "client median %.1f us, p99 %.1f us; client share %.1f us\n",
        what.c_str(), c.median, c.p99, p.median, p.p99, r.median, r.p99,
        spread(differences).median);
    std::fflush(stdout);
  }
};

void current_time(PingPong& ping, int rounds) {
  twssim::Server server(quiet_server());
  server.start();
  Client c(server.port());
  RawClient raw(server.port());
  Samples samples;
  auto through_client = [&] {
    const long before = c.wrapper.answers.load();
    const auto t0 = Clock::now();
    c.client.reqCurrentTime();
    c.await(before);
    samples.client.push_back(micros(Clock::now() - t0));
  };
  for (int i = 0; i < rounds; ++i) {
    samples.ping.push_back(ping.once());
    if (i % 2) {
      samples.raw.push_back(raw.current_time());
      through_client();
    } else {
      through_client();
      samples.raw.push_back(raw.current_time());
    }
  }
  samples.print("reqCurrentTime -> currentTime");
}

tws::Order resting_buy();

// The client's own work in a placeOrder round trip, without wire or scheduler: encoding the
// request (as EClient::placeOrder does, from the caller's records) and decoding the frames
// twssim answered a real one with, through the same callbacks.
void client_work(int rounds) {
  twssim::Server server(quiet_server());
  server.start();
  RawClient raw(server.port());
  const tws::Contract contract = aapl();
  const tws::Order order = resting_buy();
  raw.current_time();  // takes in what the connection's start sent, so only answers follow
  const std::vector<std::string> answers = raw.answers_to(contract, order);
  BenchWrapper wrapper;
  tws::messages::Decoder decoder(wrapper, 193);
  tws::wire::Writer w;
  std::size_t bytes = 0;
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    tws::fields::PlaceOrderRef m{i, contract, order};
    w.begin();
    w(tws::OUT::PLACE_ORDER);
    tws::fields::place_order_fields(w, m, 193);
    bytes += w.finish().size();
    for (const std::string& frame : answers) decoder.dispatch(frame);
    samples.push_back(micros(Clock::now() - t0));
  }
  const Spread s = spread(samples);
  std::printf(
      "placeOrder round trip, the client's own work from memory (encode the request, decode "
      "its %zu answers): median %.2f us, p99 %.2f us\n",
      answers.size(), s.median, s.p99);
  std::fflush(stdout);
  if (bytes == 0) std::exit(1);
}

tws::Order resting_buy() {
  tws::Order o;
  o.action = "BUY";
  o.orderType = "LMT";
  o.totalQuantity = tws::Decimal::from_int(1);
  o.lmtPrice = 1.00;  // far under the market: it rests
  o.tif = "DAY";
  return o;
}

// placeOrder -> first orderStatus of a new resting order, with `level` orders resting,
// sampled in turn with the ping-pong and the raw client. Each sampled order is cancelled
// once timed, so every sample sees the same book.
void place_order_sweep(PingPong& ping, int max_resting, int rounds) {
  twssim::Server server(quiet_server());
  server.start();
  Client c(server.port());
  RawClient raw(server.port());
  const tws::Contract contract = aapl();
  const tws::Order order = resting_buy();
  const tws::OrderCancel cancel;
  long id = c.wrapper.next_id;
  int resting = 0;
  for (int level = 10; level <= max_resting; level *= 10) {
    // Fill the book up to this level; waiting for the last answer keeps the sample clean.
    for (; resting < level - 1; ++resting) c.client.placeOrder(id++, contract, order);
    const long before = c.wrapper.answers.load();
    c.wrapper.awaited.store(id);
    c.client.placeOrder(id++, contract, order);
    ++resting;
    c.await(before);
    Samples samples;
    auto through_raw = [&] {
      samples.raw.push_back(raw.place_order(contract, order));
      raw.cancel_last();
    };
    auto through_client = [&] {
      const long b = c.wrapper.answers.load();
      c.wrapper.awaited.store(id);
      const auto t0 = Clock::now();
      c.client.placeOrder(id, contract, order);
      c.await(b);
      samples.client.push_back(micros(Clock::now() - t0));
      const long placed = c.wrapper.answers.load();
      c.client.cancelOrder(id++, cancel);
      c.await(placed);
    };
    for (int i = 0; i < rounds; ++i) {
      samples.ping.push_back(ping.once());
      // Turn about, so that neither always comes first after the ping-pong.
      if (i % 2) {
        through_raw();
        through_client();
      } else {
        through_client();
        through_raw();
      }
    }
    samples.print("placeOrder -> orderStatus at " + std::to_string(level) + " resting orders");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t frames = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20'000'000ULL;
  const int max_resting = argc > 2 ? std::atoi(argv[2]) : 100'000;
  constexpr int kRounds = 5000;

  const std::uint64_t node_frames = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1'000'000ULL;

  const double wire = raw_blast(frames);
  const double client = client_blast(frames);
  std::printf("blast, frame splitter only: %.2f million tick frames/s\n", wire / 1e6);
  std::printf("blast, EClient with callbacks: %.2f million tick frames/s\n", client / 1e6);
  if (node_frames > 0) {
    const double node = node_blast(node_frames);
    if (node > 0) {
      std::printf("blast, Node client (@stoqey/ib): %.3f million tick frames/s (EClient %.0fx)\n",
                  node / 1e6, client / node);
    } else {
      std::printf("blast, Node client: not run (node or conformance/node_modules missing)\n");
    }
  }
  PingPong ping;
  current_time(ping, kRounds);
  place_order_sweep(ping, max_resting, 500);
  client_work(kRounds);
  return wire > 0 && client > 0 ? 0 : 1;
}
