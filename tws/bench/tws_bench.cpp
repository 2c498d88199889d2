// Throughput of the receive path: tick-price frames decoded and dispatched from memory,
// and the same through EClient::run() over a loopback socket fed by a writer thread.
// Counts heap allocations per message too, as the hot path is meant to make none.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "tws/eclient.h"
#include "tws/messages/decoder.h"
#include "tws/wire/frame_reader.h"

// Counting replacements of the global allocation functions (malloc-backed on purpose).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<long long> g_allocs{0};

}  // namespace

void* operator new(std::size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

class CountingWrapper : public tws::EWrapper {
 public:
  void tickPrice(tws::TickerId, tws::TickType, double price, const tws::TickAttrib&) override {
    ++prices;
    sum += price;
  }
  void tickSize(tws::TickerId, tws::TickType, tws::Decimal) override { ++sizes; }
  long long prices = 0;
  long long sizes = 0;
  double sum = 0;
};

std::string frame(const std::string& payload) {
  std::string out(4, '\0');
  const auto n = static_cast<unsigned>(payload.size());
  out[0] = static_cast<char>(n >> 24);
  out[1] = static_cast<char>(n >> 16);
  out[2] = static_cast<char>(n >> 8);
  out[3] = static_cast<char>(n);
  return out + payload;
}

// `count` tick-price frames for BID/ASK/LAST with varying prices and sizes.
std::string tick_stream(int count) {
  std::string out;
  const char* ticks[] = {"1", "2", "4"};
  for (int i = 0; i < count; ++i) {
    std::string p;
    p += "1";
    p.push_back('\0');
    p += "6";
    p.push_back('\0');
    p += std::to_string(1000 + i % 8);
    p.push_back('\0');
    p += ticks[i % 3];
    p.push_back('\0');
    p += std::to_string(100 + i % 97) + "." + std::to_string(i % 100);
    p.push_back('\0');
    p += std::to_string(1 + i % 500);
    p.push_back('\0');
    p += "3";
    p.push_back('\0');
    out += frame(p);
  }
  return out;
}

void BM_DecodeDispatchTickPrice(benchmark::State& state) {
  const int kFrames = 4096;
  const std::string stream = tick_stream(kFrames);
  CountingWrapper wrapper;
  tws::messages::Decoder decoder(wrapper);
  tws::wire::FrameReader frames(tws::wire::kMaxFrameSize, stream.size() + 16);
  long long allocs = 0;
  for (auto _ : state) {
    frames.append(stream);
    const long long before = g_allocs.load(std::memory_order_relaxed);
    while (auto f = frames.next()) decoder.dispatch(*f);
    allocs += g_allocs.load(std::memory_order_relaxed) - before;
  }
  benchmark::DoNotOptimize(wrapper.sum);
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.counters["allocs_per_msg"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * kFrames);
}
BENCHMARK(BM_DecodeDispatchTickPrice);

// A one-shot loopback server: answers the greeting, then writes `rounds` copies of the
// stream as fast as the socket takes them and closes.
class Feeder {
 public:
  Feeder(const std::string& stream, int rounds) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, &stream, rounds] {
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      char greeting[17];
      std::size_t got = 0;
      while (got < sizeof greeting) {
        const ssize_t n = ::recv(fd, greeting + got, sizeof greeting - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      std::string hello;
      hello += "193";
      hello.push_back('\0');
      hello += "20240102 10:00:00 EST";
      hello.push_back('\0');
      write_all(fd, frame(hello));
      ready_.store(true);
      while (!go_.load()) std::this_thread::yield();
      for (int r = 0; r < rounds; ++r) write_all(fd, stream);
      ::shutdown(fd, SHUT_WR);
      char sink[256];
      while (::recv(fd, sink, sizeof sink, 0) > 0) {
      }
      ::close(fd);
    });
  }
  ~Feeder() {
    thread_.join();
    ::close(listen_fd_);
  }
  int port() const { return port_; }
  void go() { go_.store(true); }

 private:
  static void write_all(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
      if (n <= 0) return;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> go_{false};
};

void BM_RunLoopbackTickPrice(benchmark::State& state) {
  const int kFrames = 4096;
  const int kRounds = 256;
  const std::string stream = tick_stream(kFrames);
  long long messages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Feeder feeder(stream, kRounds);
    CountingWrapper wrapper;
    tws::EClient client(wrapper);
    client.setMaxMessagesPerSecond(0);
    if (!client.connect("127.0.0.1", feeder.port(), 1)) {
      state.SkipWithError("connect failed");
      break;
    }
    feeder.go();
    state.ResumeTiming();
    client.run();  // returns when the feeder closes
    state.PauseTiming();
    messages += wrapper.prices;
    if (wrapper.prices != static_cast<long long>(kFrames) * kRounds)
      state.SkipWithError("lost messages");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(messages);
}
BENCHMARK(BM_RunLoopbackTickPrice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
