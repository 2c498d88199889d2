// place_order round trips against twssim on loopback, pacing off, Release build. The
// gateway's call (id draw, placement, wait for the permanent id) is timed beside the bare
// client's own two round trips in the same run, reqIds and placeOrder until its openOrder,
// so what the gateway adds shows as the difference. A second simulator then streams quotes
// as fast as the gateway reads while the same orders go out: the bytes its callback thread
// consumes (kernel counters of its socket, less what the order answers weighed in the quiet
// run) show whether ticks keep flowing meanwhile.
//
// Then ticks at a set pace: a relay between the gateway and a quiet simulator adds tick
// frames for the gateway's own market-data request at 1 M per second, between whole frames
// of the simulator's stream, and the same orders are timed with the relay idle and with
// the ticks flowing. The relay polls without pause in both runs, so its hop costs the same.
//
//   brokerlink_orders_bench [orders]     (default 10000)
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/tests/loopback.h"
#include "gateways/ib/brokerlink/tests/sim_support.h"
#include "sim/outgoing.h"
#include "sim/server.h"
#include "sim/tests/contracts.h"
#include "sim/walk.h"
#include "tws/client/eclient.h"
#include "tws/protocol/message_ids.h"
#include "tws/wire/writer.h"
#include "velkor_trader/config.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using brokerlink::BrokerLink;

constexpr long kConId = 57326449;  // 1157 on SEHK, built into the simulator
constexpr int kWarmUp = 200;

struct Figures {
  double median_us = 0;
  double p99_us = 0;
};

Figures figures(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// CPU time a thread has used so far, in microseconds.
double cpu_us(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}
clockid_t cpu_clock(std::thread& thread) {
  clockid_t clock{};
  ::pthread_getcpuclockid(thread.native_handle(), &clock);
  return clock;
}

// CPU per call of the calling thread and of a loop thread over a measured run.
struct Cpu {
  double caller_us = 0;
  double loop_us = 0;
};
template <class Run>
Cpu cpu_per_call(int calls, clockid_t loop, Run run) {
  const double c0 = cpu_us(CLOCK_THREAD_CPUTIME_ID), l0 = cpu_us(loop);
  run();
  return {(cpu_us(CLOCK_THREAD_CPUTIME_ID) - c0) / calls, (cpu_us(loop) - l0) / calls};
}

std::unique_ptr<twssim::Server> start_sim(std::chrono::milliseconds tick_interval) {
  twssim::ServerOptions options;
  options.keep_recording = false;
  options.scenario.replay_start = 1797903000;  // a replayed market: the first bar comes at once
  options.scenario.replay_speed = 60;
  options.scenario.tick_interval = tick_interval;
  auto sim = std::make_unique<twssim::Server>(std::move(options));
  sim->start();
  return sim;
}

tws::Contract hk_contract() {
  tws::Contract c = twssim::testing::kHk;
  c.conId = kConId;
  return c;
}

tws::Order market_order(int n) {
  tws::Order o;
  o.action = n % 2 ? "SELL" : "BUY";  // alternating, so the position stays small
  o.orderType = "MKT";
  o.totalQuantity = tws::Decimal::from_int(200);
  o.tif = "DAY";
  return o;
}

// The client alone, waiting on a condition variable as the gateway's tables do.
class BareClient : public tws::EWrapper {
 public:
  explicit BareClient(int port) : client_(this) {
    client_.setMaxMessagesPerSecond(0);
    if (!client_.connect("127.0.0.1", port, 1)) std::exit(1);
    loop_ = std::thread([this] { client_.run(); });
    wait([&] { return ids_ > 0; });
  }
  ~BareClient() override {
    client_.disconnect();
    loop_.join();
  }

  void nextValidId(tws::OrderId orderId) override {
    {
      std::lock_guard lock(mutex_);
      next_id_ = orderId;
      ++ids_;
    }
    changed_.notify_all();
  }
  void openOrder(tws::OrderId orderId, const tws::Contract&, const tws::Order& order,
                 const tws::OrderState&) override {
    if (order.permId == 0) return;
    {
      std::lock_guard lock(mutex_);
      last_open_ = std::max(last_open_, orderId);
    }
    changed_.notify_all();
  }

  double reqids_round_trip() {
    const auto before = count_ids();
    const auto start = Clock::now();
    client_.reqIds(-1);
    wait([&] { return ids_ > before; });
    return micros(Clock::now() - start);
  }
  // What place_order does on the wire, back to back: draw an id, then place with it.
  double draw_and_place_round_trip(int n) {
    const auto before = count_ids();
    const auto start = Clock::now();
    client_.reqIds(-1);
    wait([&] { return ids_ > before; });
    const long id = next_order_id();
    client_.placeOrder(id, hk_contract(), market_order(n));
    wait([&] { return last_open_ >= id; });
    return micros(Clock::now() - start);
  }
  clockid_t loop_clock() { return cpu_clock(loop_); }

  double place_round_trip(int n) {
    const long id = next_order_id();
    const auto start = Clock::now();
    client_.placeOrder(id, hk_contract(), market_order(n));
    wait([&] { return last_open_ >= id; });
    return micros(Clock::now() - start);
  }

 private:
  template <class Done>
  void wait(Done done) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 5s, done)) {
      std::fprintf(stderr, "bare client: no answer\n");
      std::exit(1);
    }
  }
  long count_ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  long next_order_id() {
    std::lock_guard lock(mutex_);
    return std::max(next_id_, last_open_ + 1);
  }

  tws::EClient client_;
  std::thread loop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long next_id_ = 0;
  long ids_ = 0;
  long last_open_ = 0;
};

std::unique_ptr<BrokerLink> gateway(int port, int client_id, const std::filesystem::path& cache) {
  brokerlink::BrokerLinkSetup setup;
  setup.ib = brokerlink::testing::sim_settings(port, client_id);
  setup.timeouts.settle = 0ms;
  setup.cache_dir = cache;
  setup.max_messages_per_second = 0;
  setup.console = [](std::string_view) {};
  return std::make_unique<BrokerLink>(std::vector<velkor_trader::Security>{velkor_trader::Stock(
                                          "HK.01157", brokerlink::Exchange::SEHK)},
                                      "Ib", std::nullopt, std::nullopt, velkor_trader::base_fees(),
                                      velkor_trader::Options{}, std::move(setup));
}

double place_round_trip(BrokerLink& gw, int n) {
  velkor_trader::Order o;
  o.security = velkor_trader::Stock("HK.01157", brokerlink::Exchange::SEHK);
  o.direction = n % 2 ? velkor_trader::Direction::SHORT : velkor_trader::Direction::LONG;
  o.order_type = velkor_trader::OrderType::MARKET;
  o.quantity = 200;
  const auto start = Clock::now();
  gw.place_order(velkor_trader::Live<velkor_trader::Order>(o));
  return micros(Clock::now() - start);
}

template <class Trip>
Figures measure(int orders, Trip trip) {
  for (int n = 0; n < kWarmUp; ++n) trip(n);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(orders));
  for (int n = 0; n < orders; ++n) us.push_back(trip(n));
  return figures(std::move(us));
}

// `count` placements, keeping in `backlog` the most bytes left unread on the gateway's socket
// after any of them: a loop that fell behind the stream would show it growing.
Figures measure_with_backlog(BrokerLink& gw, int fd, int count, int& backlog) {
  return measure(count, [&](int n) {
    const double us = place_round_trip(gw, n);
    int queued = 0;
    ::ioctl(fd, FIONREAD, &queued);
    backlog = std::max(backlog, queued);
    return us;
  });
}

// The client end of the one connection to `sim_port` in this process (the gateway's).
int gateway_socket(int sim_port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;
    if (peer.sin_family == AF_INET && ntohs(peer.sin_port) == sim_port) return fd;
  }
  std::fprintf(stderr, "no connection to port %d\n", sim_port);
  std::exit(1);
}

// Bytes the process has read from the socket so far: received by the kernel, less what
// still waits in its queue.
double bytes_read(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len);
  int queued = 0;
  ::ioctl(fd, FIONREAD, &queued);
  return static_cast<double>(info.tcpi_bytes_received) - queued;
}

// The size of one of the simulator's quote ticks on the wire (a typical one).
double tick_frame_bytes() {
  twssim::tf::TickPrice t;
  t.reqId = 12;
  t.tickType = 2;
  t.price = 6.51;
  t.size = tws::Decimal::from_int(1200);
  t.attrMask = 1;
  tws::wire::Writer w;
  w.begin();
  w(tws::IN::TICK_PRICE);
  twssim::walk(w, t, 193);
  return static_cast<double>(w.finish().size());
}

// Relays one client's connection to the simulator and, once paced, adds tick frames for
// one request id to the simulator's stream at a steady rate: only between whole frames, so
// the client reads one well-formed stream. One thread, polling without pause.
class TickPacer {
 public:
  explicit TickPacer(int upstream_port) : upstream_port_(upstream_port) {
    listen_fd_ = brokerlink::testing::listen_on_loopback(1, port_);
    if (listen_fd_ < 0) {
      std::fprintf(stderr, "pacer: %s\n", std::strerror(errno));
      std::exit(1);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~TickPacer() {
    stop_.store(true);
    thread_.join();
    for (int fd : {listen_fd_, client_, upstream_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int port() const { return port_; }

  // From now on, `per_second` frames for `req_id` (0 stops them).
  void pace(long req_id, double per_second) {
    std::lock_guard lock(mutex_);
    if (per_second > 0) frames_ = encode(req_id);
    rate_ = per_second;
    paced_since_ = Clock::now();
    paced_ = 0;
  }
  // Frames added since the last pace().
  std::uint64_t paced() const {
    std::lock_guard lock(mutex_);
    return paced_;
  }

 private:
  static constexpr int kFrames = 256;  // one run of distinct frames, repeated

  // BID and ASK by turns, as the simulator's blast writes them.
  static std::vector<std::string> encode(long req_id) {
    std::vector<std::string> frames;
    tws::wire::Writer w;
    for (int n = 0; n < kFrames; ++n) {
      twssim::tf::TickPrice t;
      t.reqId = req_id;
      t.tickType = n % 2 ? 2 : 1;
      t.price = 6.5 + 0.01 * (n % 10) + (n % 2 ? 0.1 : 0);
      t.size = tws::Decimal::from_int(100 + n % 7);
      t.attrMask = 1;
      w.begin();
      w(tws::IN::TICK_PRICE);
      twssim::walk(w, t, twssim::kServerVersion);
      frames.emplace_back(w.finish());
    }
    return frames;
  }

  void run() {
    client_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    upstream_ = client_ < 0 ? -1 : brokerlink::testing::connect_to_loopback(upstream_port_);
    if (upstream_ < 0) {
      std::fprintf(stderr, "pacer: %s\n", std::strerror(errno));
      std::exit(1);
    }
    // As the simulator and the client do: no segment waits for the one before it.
    for (int fd : {client_, upstream_}) {
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    std::vector<char> buf(1 << 16);
    std::string from_sim;  // read from the simulator, not yet a whole frame
    std::string out;
    std::size_t next_frame = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      auto n = ::read(client_, buf.data(), buf.size());
      if (n > 0) send_blocking(upstream_, buf.data(), static_cast<std::size_t>(n));
      if (n == 0) return;
      n = ::read(upstream_, buf.data(), buf.size());
      if (n == 0) return;
      out.clear();
      if (n > 0) {
        from_sim.append(buf.data(), static_cast<std::size_t>(n));
        std::size_t whole = 0;  // the simulator's whole frames go first
        while (from_sim.size() - whole >= 4) {
          const auto* p = reinterpret_cast<const unsigned char*>(from_sim.data() + whole);
          const std::size_t size = (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) |
                                   (std::size_t{p[2]} << 8) | std::size_t{p[3]};
          if (from_sim.size() - whole < 4 + size) break;
          whole += 4 + size;
        }
        out.append(from_sim, 0, whole);
        from_sim.erase(0, whole);
      }
      {
        std::lock_guard lock(mutex_);
        if (rate_ > 0) {
          const double due =
              std::chrono::duration<double>(Clock::now() - paced_since_).count() * rate_;
          // At most a millisecond's worth at once: a stalled reader gets no burst after.
          const auto add = std::min<std::uint64_t>(
              static_cast<std::uint64_t>(std::max(0.0, due - static_cast<double>(paced_))),
              static_cast<std::uint64_t>(rate_ / 1000) + 1);
          for (std::uint64_t i = 0; i < add; ++i) {
            out += frames_[next_frame];
            next_frame = (next_frame + 1) % frames_.size();
          }
          paced_ += add;
        }
      }
      if (!out.empty()) send_blocking(client_, out.data(), out.size());
    }
  }

  // The sockets are non-blocking; wait for room rather than drop bytes.
  void send_blocking(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      const auto n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
        if (stop_.load()) return;
      } else {
        return;
      }
    }
  }

  int upstream_port_;
  int port_ = 0;
  int listen_fd_ = -1, client_ = -1, upstream_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> frames_;  // guarded by mutex_, as are the three below
  double rate_ = 0;
  Clock::time_point paced_since_{};
  std::uint64_t paced_ = 0;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  const int orders = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10'000;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  velkor_trader::VelkorTraderConfig config;
  config.TIME_STEP = 60'000;
  velkor_trader::set_velkor_trader_config(config);
  const auto cache = std::filesystem::temp_directory_path() /
                     ("brokerlink-orders-bench-" + std::to_string(::getpid()));

  double order_bytes = 0;  // the broker's answers to one order, as read by the gateway
  std::printf("%d orders each (after %d to warm up), pacing off, twssim on loopback\n\n", orders,
              kWarmUp);
  {
    auto sim = start_sim(1h);  // one quote, then quiet
    Figures ids, bare, both, placed;
    Cpu bare_cpu, gw_cpu;
    {
      BareClient bare_client(sim->port());
      ids = measure(orders, [&](int) { return bare_client.reqids_round_trip(); });
      bare = measure(orders, [&](int n) { return bare_client.place_round_trip(n); });
      bare_cpu = cpu_per_call(orders + kWarmUp, bare_client.loop_clock(), [&] {
        both = measure(orders, [&](int n) { return bare_client.draw_and_place_round_trip(n); });
      });
    }
    {
      auto gw = gateway(sim->port(), 2, cache);
      const int fd = gateway_socket(sim->port());
      for (int n = 0; n < kWarmUp; ++n) place_round_trip(*gw, n);
      const double b0 = bytes_read(fd);
      gw_cpu = cpu_per_call(orders + kWarmUp, cpu_clock(gw->api->thread), [&] {
        placed = measure(orders, [&](int n) { return place_round_trip(*gw, n); });
      });
      // Warm-up orders included: what the answers to one order weigh on the wire.
      order_bytes = (bytes_read(fd) - b0) / (orders + kWarmUp);
    }
    std::printf("%-44s %10s %10s\n", "round trip", "median us", "p99 us");
    std::printf("%-44s %10.1f %10.1f\n", "bare client reqIds -> nextValidId", ids.median_us,
                ids.p99_us);
    std::printf("%-44s %10.1f %10.1f\n", "bare client placeOrder -> openOrder", bare.median_us,
                bare.p99_us);
    std::printf("%-44s %10.1f %10.1f\n", "bare client both, back to back", both.median_us,
                both.p99_us);
    std::printf("%-44s %10.1f %10.1f\n", "gateway place_order -> permanent id", placed.median_us,
                placed.p99_us);
    // Round trips measured apart run on a colder simulator loop than two in a row, so the
    // back-to-back pair is the fair baseline; both differences are printed.
    std::printf("gateway's own share (median less the back-to-back pair): %.1f us\n",
                placed.median_us - both.median_us);
    std::printf("gateway's own share (median less both round trips apart): %.1f us\n",
                placed.median_us - ids.median_us - bare.median_us);
    // Waiting costs no CPU, so CPU per order is the work itself, free of loop wake-ups.
    std::printf(
        "CPU per order, caller + callback thread: bare %.1f + %.1f us, gateway %.1f + "
        "%.1f us: %.1f us more\n\n",
        bare_cpu.caller_us, bare_cpu.loop_us, gw_cpu.caller_us, gw_cpu.loop_us,
        gw_cpu.caller_us + gw_cpu.loop_us - bare_cpu.caller_us - bare_cpu.loop_us);
  }
  {
    // Ticks at 1 M/s through the pacing relay: the same orders with the relay idle, then
    // with the ticks flowing; the relay's hop is in both.
    constexpr double kRate = 1e6;
    auto sim = start_sim(1h);
    TickPacer pacer(sim->port());
    auto gw = gateway(pacer.port(), 3, cache);
    const int fd = gateway_socket(pacer.port());
    const long id =
        *gw->market_data().request_id(velkor_trader::Stock("HK.01157", brokerlink::Exchange::SEHK));
    const Figures idle = measure(orders, [&](int n) { return place_round_trip(*gw, n); });
    pacer.pace(id, kRate);
    std::this_thread::sleep_for(200ms);
    int backlog = 0;
    const auto t0 = Clock::now();
    const double b0 = bytes_read(fd);
    const std::uint64_t p0 = pacer.paced();
    const Figures busy = measure_with_backlog(*gw, fd, orders, backlog);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double paced = static_cast<double>(pacer.paced() - p0) / seconds;
    const double read =
        (bytes_read(fd) - b0 - (orders + kWarmUp) * order_bytes) / seconds / tick_frame_bytes();
    pacer.pace(0, 0);
    std::printf("ticks at %.0f M/s on the gateway's connection (pacing relay), %d orders\n",
                kRate / 1e6, orders);
    std::printf("%-44s %10.1f %10.1f\n", "relay idle: place_order -> permanent id", idle.median_us,
                idle.p99_us);
    std::printf("%-44s %10.1f %10.1f\n", "ticks flowing: place_order -> permanent id",
                busy.median_us, busy.p99_us);
    std::printf(
        "ticks added %.2f M/s, read about %.2f M/s; largest backlog after an order: %d bytes\n",
        paced / 1e6, read / 1e6, backlog);
    const double ratio = busy.median_us / idle.median_us;
    std::printf("median with ticks / idle: %.2f x (goal <= 1.5) %s\n\n", ratio,
                ratio <= 1.5 ? "met" : "NOT MET");
  }
  // A quote every millisecond (three ticks), then quotes flat out: the second queues
  // megabytes ahead of every order reply in the simulator, so it places fewer orders.
  const std::pair<std::chrono::milliseconds, int> streams[] = {{1ms, orders},
                                                               {0ms, std::max(1, orders / 50)}};
  for (const auto& [interval, count] : streams) {
    auto sim = start_sim(interval);
    auto gw = gateway(sim->port(), 1, cache);
    const int fd = gateway_socket(sim->port());
    const double frame = tick_frame_bytes();

    auto t0 = Clock::now();
    double b0 = bytes_read(fd);
    std::this_thread::sleep_for(1s);
    const double idle =
        (bytes_read(fd) - b0) / std::chrono::duration<double>(Clock::now() - t0).count();

    int backlog = 0;
    t0 = Clock::now();
    b0 = bytes_read(fd);
    const Figures busy = measure_with_backlog(*gw, fd, count, backlog);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const double during =
        (bytes_read(fd) - b0 - (count + kWarmUp) * order_bytes) / seconds;  // ticks only

    std::printf("quotes every %lld ms on the gateway's connection (%s), %d orders\n",
                static_cast<long long>(interval.count()),
                interval.count() ? "3 ticks each" : "flat out", count);
    std::printf("%-44s %10.1f %10.1f\n", "gateway place_order -> permanent id", busy.median_us,
                busy.p99_us);
    std::printf("ticks read before the orders: %9.0f per s (%.2f MB/s, %.0f-byte frames)\n",
                idle / frame, idle / 1e6, frame);
    // Only where the ticks outweigh the order answers is the difference a tick count.
    const double order_share = (count + kWarmUp) * order_bytes / seconds / (during + 1);
    if (order_share < 0.05) {
      std::printf("ticks read while placing:     %9.0f per s (%.2f MB/s) over %.1f s\n",
                  during / frame, during / 1e6, seconds);
    } else {
      std::printf("ticks read while placing: order answers outweigh them %.0fx on the wire\n",
                  order_share);
    }
    std::printf("largest backlog unread after an order: %d bytes\n\n", backlog);
  }
  std::error_code ignored;
  std::filesystem::remove_all(cache, ignored);
  return 0;
}
