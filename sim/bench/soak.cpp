// Soak: four clients stream quotes as fast as they read, take 5-second bars and account
// updates, and place and cancel an order every second, for a bounded time (default 30 s).
// Passes when every client stays connected, no error other than the farm notices and the
// cancel confirmations arrives, and the process's resident memory stops growing after the
// warm-up. Prints its figures either way.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/server.h"
#include "sim/tests/contracts.h"
#include "sim/tests/raw_client.h"
#include "tws/protocol/message_ids.h"

namespace {

using namespace std::chrono_literals;
using twssim::testing::contract;
using twssim::testing::RawClient;
namespace tf = twssim::tf;

// Scans the kernel's status text for the resident-set line and reads the number after the
// six-character label; atol skips the padding and stops at the unit. Returns -1 when the file
// cannot be read or has no such line.
long rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// One instance is shared by the four client threads, so the counters are atomic and no increment
// is lost. The main thread reads them once the clients have been joined.
struct Stats {
  std::atomic<std::uint64_t> frames{0};
  std::atomic<std::uint64_t> ticks{0};
  std::atomic<std::uint64_t> bars{0};
  std::atomic<std::uint64_t> fills{0};
  std::atomic<std::uint64_t> unexpected_errors{0};
  std::atomic<int> disconnected{0};
};

// Body of one client thread: subscribes under request ids 1 to 3, then alternates between placing
// the order that is due and reading one frame. It ends at `until`, or earlier if the server closes
// the connection. The connection is its own; only `stats` is shared with the other threads.
void client(int port, int id, std::chrono::steady_clock::time_point until, Stats& stats) {
  RawClient c(port);
  c.connect(id);
  tf::ReqMktData md;
  md.reqId = 1;
  md.contract = contract("AAPL", "STK", "SMART", "USD");
  c.send(tws::OUT::REQ_MKT_DATA, md);
  md.reqId = 2;
  md.contract = contract("EUR", "CASH", "IDEALPRO", "USD");
  c.send(tws::OUT::REQ_MKT_DATA, md);
  tf::ReqRealTimeBars rt;
  rt.reqId = 3;
  rt.contract = contract("1157", "STK", "SEHK", "HKD");
  rt.whatToShow = "TRADES";
  c.send(tws::OUT::REQ_REAL_TIME_BARS, rt);
  tf::ReqAccountUpdates acct;
  acct.subscribe = true;
  c.send(tws::OUT::REQ_ACCT_DATA, acct);

  // Incremented before use, so the first order is 1001. Each client starts from the same number,
  // so order ids repeat across clients and only the client id tells them apart.
  long order_id = 1000;
  auto next_order = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < until) {
    if (std::chrono::steady_clock::now() >= next_order) {
      tf::PlaceOrder po;
      po.orderId = ++order_id;
      po.contract = contract("AAPL", "STK", "SMART", "USD");
      // Side and type cycle over four orders: 1001 buys at market, 1002 is a limit sell, 1003 a
      // limit buy, 1004 sells at market. The market orders of a full cycle offset each other, 10
      // bought and 10 sold, so the position does not build up.
      po.order.action = order_id % 2 ? "BUY" : "SELL";
      po.order.orderType = order_id % 4 < 2 ? "MKT" : "LMT";
      po.order.totalQuantity = tws::Decimal::from_int(10);
      po.order.lmtPrice =
          po.order.action == "BUY" ? 1.0 : 100000.0;  // never crosses: cancelled below
      po.order.tif = "DAY";
      c.send(tws::OUT::PLACE_ORDER, po);
      tf::CancelOrder cancel;
      cancel.orderId = order_id;
      // The cancel follows at once, without waiting for the order to be acknowledged. Market
      // orders are left to fill, since the run needs fills to pass.
      if (po.order.orderType == "LMT") c.send(tws::OUT::CANCEL_ORDER, cancel);
      // Steps from the planned time, not from now, so a late pass does not shift the schedule.
      // After a stall the overdue orders go out one per pass.
      next_order += 1s;
    }
    // The wait is short so that a quiet connection still gets back to the deadline and the order
    // schedule.
    auto f = c.next(200ms);
    if (!f) {
      // No frame means either a quiet 200 ms or a closed connection; only the second ends the
      // client.
      if (c.closed_by_server(0ms)) {
        ++stats.disconnected;
        return;
      }
      continue;
    }
    ++stats.frames;
    switch (f->msg_id) {
      case tws::IN::TICK_PRICE:
        ++stats.ticks;
        break;
      case tws::IN::REAL_TIME_BARS:
        ++stats.bars;
        break;
      case tws::IN::EXECUTION_DATA:
        ++stats.fills;
        break;
      case tws::IN::ERR_MSG: {
        // 202 confirms the cancels sent above. Any other code that reaches this loop is printed
        // and fails the run.
        const int code = f->as<tf::ErrorMessage>().errorCode;
        if (code != 202) {
          ++stats.unexpected_errors;
          std::printf("client %d: error %d %s\n", id, code,
                      f->as<tf::ErrorMessage>().errorString.c_str());
        }
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  twssim::ServerOptions options;
  options.scenario.tick_interval = 0ms;
  options.scenario.replay_start = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
  options.scenario.replay_speed = 10;  // a 5-second bar every half second
  // With recording on, Core keeps each recorded line in memory, and that growth would swamp the
  // figure measured here.
  options.keep_recording = false;
  twssim::Server server(std::move(options));
  server.start();

  Stats stats;
  const auto start = std::chrono::steady_clock::now();
  const auto until = start + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  // `id` is copied because the loop changes it while threads start. The rest is captured by
  // reference and outlives the threads, which are joined below.
  for (int id = 1; id <= 4; ++id)
    clients.emplace_back([&, id] { client(server.port(), id, until, stats); });

  // A third of the run, held between 1 and 10 seconds: 30 gives 10, 12 gives 4, and 2 gives 1.
  const auto warm_up = std::min(10, std::max(1, seconds / 3));
  std::this_thread::sleep_for(std::chrono::seconds(warm_up));
  const long rss_after_warm_up = rss_kb();
  long rss_peak = rss_after_warm_up;
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1s);
    // The peak is only printed; the verdict compares the end with the warm-up figure.
    rss_peak = std::max(rss_peak, rss_kb());
  }
  // A client may still be inside its last read when the deadline passes. Joining first makes the
  // counters final before they are printed and judged.
  for (auto& t : clients) t.join();
  const long rss_end = rss_kb();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const long growth = rss_end - rss_after_warm_up;
  std::printf(
      "soak: %d clients, %.1f s, %llu frames (%.2f million/s), %llu ticks, %llu bars, %llu fills\n"
      "soak: rss after warm-up %ld kB, peak %ld kB, end %ld kB (growth %ld kB)\n"
      "soak: unexpected errors %llu, disconnected clients %d\n",
      4, elapsed, static_cast<unsigned long long>(stats.frames.load()),
      stats.frames.load() / elapsed / 1e6, static_cast<unsigned long long>(stats.ticks.load()),
      static_cast<unsigned long long>(stats.bars.load()),
      static_cast<unsigned long long>(stats.fills.load()), rss_after_warm_up, rss_peak, rss_end,
      growth, static_cast<unsigned long long>(stats.unexpected_errors.load()),
      stats.disconnected.load());
  // A few MB of slack: the order book and the per-order state grow by design (one order/s).
  const bool ok = stats.unexpected_errors == 0 && stats.disconnected == 0 && growth < 4096 &&
                  stats.bars > 0 && stats.fills > 0;
  // Bars and fills must both be above zero, so a run in which nothing was streamed or traded
  // cannot pass. Growth must stay under 4096 kB, and a shrinking process passes that test too.
  std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}
