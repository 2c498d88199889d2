// Throughput of the receive path: tick-price frames decoded and dispatched from memory,
// and the same through EClient::run() over a loopback socket fed by a writer thread.
// Counts heap allocations per message too, as the hot path is meant to make none: for
// ticks and for every other kind of message (BM_Steady/<kind>, allocs_per_msg), after
// one warm-up pass over the same varied frames. Requests are encoded from the caller's
// records (BM_Encode*), also without allocating.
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

#include "tws/bench/counting_allocator.h"
#include "tws/bench/loopback_listener.h"
#include "tws/client/eclient.h"
#include "tws/fields/walk.h"
#include "tws/messages/decoder.h"
#include "tws/tests/frames.h"
#include "tws/tests/sample_records.h"
#include "tws/wire/frame_reader.h"
#include "tws/wire/writer.h"

namespace {

using tws::testing::framed;
using tws::testing::payload_of;

// Counts the callbacks so that the loopback benchmark can tell whether every tick arrived, and
// adds up the prices so that the decoded values are used.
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

// `count` tick-price frames for BID/ASK/LAST with varying prices and sizes.
std::string tick_stream(int count) {
  std::string out;
  // Frame 5, for example, has request id 1005, tick type "4", price "105.5" and size 6. The cycles
  // of 8, 3, 97, 100 and 500 have different lengths, so neighbouring frames differ in several
  // fields.
  const char* ticks[] = {"1", "2", "4"};
  for (int i = 0; i < count; ++i)
    out += framed(payload_of({"1", "6", std::to_string(1000 + i % 8), ticks[i % 3],
                              std::to_string(100 + i % 97) + "." + std::to_string(i % 100),
                              std::to_string(1 + i % 500), "3"}));
  return out;
}

// Decodes `stream` (`count` frames) into `wrapper` once per iteration: time and heap
// allocations per message. A warm-up pass first lets records and buffers grow to their
// working size.
void decode_stream(benchmark::State& state, tws::EWrapper& wrapper, const std::string& stream,
                   int count, bool warm_up) {
  // One decoder and one frame reader serve all iterations, so whatever capacity they gain in the
  // first pass is still there in later ones.
  tws::messages::Decoder decoder(wrapper);
  tws::wire::FrameReader frames(tws::wire::kMaxFrameSize, stream.size() + 16);
  if (warm_up) {
    frames.append(stream);
    while (auto f = frames.next()) decoder.dispatch(*f);
  }
  long long allocs = 0;
  for (auto _ : state) {
    frames.append(stream);
    // Read after the append, so copying the stream into the reader is part of the measured time
    // but not of the allocation count. The counter is process-wide: another thread that allocates
    // during the loop would be counted too.
    const long long before = tws::bench::allocations.load(std::memory_order_relaxed);
    while (auto f = frames.next()) decoder.dispatch(*f);
    allocs += tws::bench::allocations.load(std::memory_order_relaxed) - before;
  }
  // `count` turns iterations into items, here and in the counter below; if it differs from what
  // the stream holds, both the rate and the allocations per message are wrong.
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["allocs_per_msg"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations() * count);
}

void BM_DecodeDispatchTickPrice(benchmark::State& state) {
  const int kFrames = 4096;
  CountingWrapper wrapper;
  // Runs without the warm-up pass, so allocations made while buffers first grow are included and
  // spread over all iterations.
  decode_stream(state, wrapper, tick_stream(kFrames), kFrames, false);
  benchmark::DoNotOptimize(wrapper.sum);
}
BENCHMARK(BM_DecodeDispatchTickPrice);

// ---- every message kind in steady state ------------------------------------------------

// Frames of one kind with values that vary from frame to frame (text lengths too, beyond
// the small-string buffer), as a live stream has them.
template <class M, class Fill>
std::string frames_of(int msg_id, int count, Fill fill) {
  std::string out;
  tws::wire::Writer w;
  for (int i = 0; i < count; ++i) {
    // A fresh record for each frame: fields that `fill` leaves alone keep their defaults, and
    // lists it appends to, such as bars or algo parameters, do not pile up from frame to frame.
    M m;
    fill(m, i);
    w.begin();
    // The message id goes ahead of the fields. The walk then writes them in the layout of the
    // newest version the client supports.
    w(msg_id);
    walk(w, m, tws::kMaxClientVersion);
    out.append(w.finish());
  }
  return out;
}

// text("SYM", 7) gives "SYMxx7" and text("SYM", 10) gives "SYM10": zero to four x's, then the
// number. `i` must not be negative, or the cast would ask for a huge string.
std::string text(const char* base, int i) {
  return std::string(base) + std::string(static_cast<std::size_t>(i % 5), 'x') + std::to_string(i);
}

// Varies the id and both symbols of the sample stock, so that consecutive frames do not carry the
// same contract.
tws::Contract stock(int i) {
  tws::Contract c = tws::testing::aapl_stock();
  c.conId += i;
  c.symbol = text("SYM", i);
  c.localSymbol = c.symbol;
  return c;
}

void steady(benchmark::State& state, const std::string& stream, int count) {
  tws::EWrapper wrapper;  // the base does nothing: what is measured is the decoding
  decode_stream(state, wrapper, stream, count, true);
}

// The frame builders and BM_Steady share this count, since BM_Steady divides by it. A builder with
// another number of frames needs its own benchmark, as the historical bars have.
constexpr int kKindFrames = 256;

void BM_Steady(benchmark::State& state, const std::string& stream) {
  steady(state, stream, kKindFrames);
}

std::string tick_price_frames() {
  return frames_of<tws::fields::TickPrice>(tws::IN::TICK_PRICE, kKindFrames, [](auto& m, int i) {
    m.reqId = 1000 + i % 8;
    m.tickType = 1 + i % 2;
    // The price moves in cents and wraps after 97 frames: frame 98 has 100.01, with request id
    // 1002 and size 198.
    m.price = 100 + (i % 97) * 0.01;
    m.size = tws::Decimal::from_int(100 + i);
    m.attrMask = 1;
  });
}

std::string tick_string_frames() {
  return frames_of<tws::fields::TickString>(tws::IN::TICK_STRING, kKindFrames, [](auto& m, int i) {
    m.reqId = 1000 + i % 8;
    m.tickType = 45;
    // Lengths run from 11 characters (frame 0) to 17 (frame 104, "1766400000xxxx104"), so some
    // values fit a typical small-string buffer and others do not.
    m.value = text("1766400000", i);
  });
}

std::string order_status_frames() {
  return frames_of<tws::fields::OrderStatus>(tws::IN::ORDER_STATUS, kKindFrames,
                                             [](auto& m, int i) {
                                               m.orderId = i;
                                               m.status = i % 2 ? "PreSubmitted" : "Submitted";
                                               // Filled and remaining add up to 1000 in every
                                               // frame; with 256 frames the remainder never drops
                                               // below 745.
                                               m.filled = tws::Decimal::from_int(i);
                                               m.remaining = tws::Decimal::from_int(1000 - i);
                                               m.avgFillPrice = 187.25;
                                               m.permId = 1000000000 + i;
                                               // Every third frame carries a reason and the others
                                               // an empty text, so the field keeps switching
                                               // between the two.
                                               m.whyHeld = i % 3 ? "" : "locate";
                                             });
}

std::string error_frames() {
  return frames_of<tws::fields::ErrorMessage>(tws::IN::ERR_MSG, kKindFrames, [](auto& m, int i) {
    m.id = i;
    m.errorCode = 2104;
    m.errorString = text("Market data farm connection is OK:usfarm", i);
  });
}

// An order report as a live stream varies it (the open-order and completed-order reports).
template <class M>
void fill_order_report(M& m, int i) {
  // Works for both report kinds because each has a contract, an order and an order state under the
  // same member names.
  m.contract = stock(i);
  m.order.orderId = i;
  m.order.action = i % 2 ? "BUY" : "SELL";
  m.order.totalQuantity = tws::Decimal::from_int(100 + i);
  m.order.orderType = "LMT";
  m.order.lmtPrice = 187.25;
  m.order.tif = "DAY";
  m.order.account = "DU1234567";
  m.order.orderRef = text("strategy-order-reference-", i);
  m.order.permId = 1000000000 + i;
  m.orderState.status = "Submitted";
  m.orderState.commissionAndFeesCurrency = "USD";
  // Only every fourth order has an algo parameter, so the list goes back and forth between one
  // entry and none while the stream is decoded.
  if (i % 4 == 0) {
    tws::TagValue tv;
    tv.tag = text("adaptivePriority", i);
    tv.value = "Normal";
    m.order.algoStrategy = "Adaptive";
    m.order.algoParams.push_back(tv);
  }
}

std::string open_order_frames() {
  // The instantiation is spelled out because the type of `fill` cannot be deduced from the bare
  // name of a function template.
  return frames_of<tws::fields::OpenOrder>(tws::IN::OPEN_ORDER, kKindFrames,
                                           fill_order_report<tws::fields::OpenOrder>);
}

std::string completed_order_frames() {
  return frames_of<tws::fields::CompletedOrder>(tws::IN::COMPLETED_ORDER, kKindFrames,
                                                fill_order_report<tws::fields::CompletedOrder>);
}

std::string execution_frames() {
  return frames_of<tws::fields::ExecutionData>(
      tws::IN::EXECUTION_DATA, kKindFrames, [](auto& m, int i) {
        m.reqId = -1;
        m.contract = stock(i);
        m.execution.orderId = i;
        // Built like the ids in commission_frames, so frame `i` of both streams names the same
        // execution.
        m.execution.execId = text("0000e1a7.00000001.01.", i);
        m.execution.time = "20261222 09:30:00 US/Eastern";
        m.execution.acctNumber = "DU1234567";
        m.execution.exchange = "NASDAQ";
        m.execution.side = "BOT";
        m.execution.shares = tws::Decimal::from_int(100);
        m.execution.price = 187.25;
        m.execution.permId = 1000000000 + i;
        m.execution.cumQty = tws::Decimal::from_int(100);
        m.execution.avgPrice = 187.25;
      });
}

std::string commission_frames() {
  return frames_of<tws::fields::CommissionAndFees>(
      tws::IN::COMMISSION_AND_FEES_REPORT, kKindFrames, [](auto& m, int i) {
        m.report.execId = text("0000e1a7.00000001.01.", i);
        m.report.commissionAndFees = 1.0;
        m.report.currency = "USD";
      });
}

std::string account_value_frames() {
  return frames_of<tws::fields::AccountValue>(tws::IN::ACCT_VALUE, kKindFrames, [](auto& m, int i) {
    m.key = text("NetLiquidationByCurrency", i);
    // std::to_string writes six decimals, so frame 7 carries "1000007.500000".
    m.val = std::to_string(1000000.5 + i);
    m.currency = "USD";
    m.accountName = "DU1234567";
  });
}

std::string portfolio_frames() {
  return frames_of<tws::fields::PortfolioValue>(tws::IN::PORTFOLIO_VALUE, kKindFrames,
                                                [](auto& m, int i) {
                                                  m.contract = stock(i);
                                                  m.position = tws::Decimal::from_int(100 + i);
                                                  m.marketPrice = 187.25;
                                                  m.marketValue = 18725;
                                                  m.averageCost = 180.5;
                                                  m.accountName = "DU1234567";
                                                });
}

std::string account_summary_frames() {
  return frames_of<tws::fields::AccountSummary>(tws::IN::ACCOUNT_SUMMARY, kKindFrames,
                                                [](auto& m, int i) {
                                                  m.reqId = 9;
                                                  m.account = "DU1234567";
                                                  m.tag = text("TotalCashValue", i);
                                                  m.value = std::to_string(1000000.5 + i);
                                                  m.currency = "USD";
                                                });
}

std::string contract_data_frames() {
  return frames_of<tws::fields::ContractData>(
      tws::IN::CONTRACT_DATA, kKindFrames, [](auto& m, int i) {
        m.reqId = i;
        m.details.contract = stock(i);
        m.details.marketName = "NMS";
        m.details.minTick = 0.01;
        // The long lists are the same in every frame; the contract and the long name below are
        // what vary in length.
        m.details.orderTypes = "ACTIVETIM,AD,ADJUST,ALERT,ALGO,ALLOC,AVGCOST,BASKET,LMT,MKT,STP";
        m.details.validExchanges = "SMART,AMEX,NYSE,CBOE,PHLX,ISE,CHX,ARCA,NASDAQ";
        m.details.longName = text("APPLE INC COMMON STOCK", i);
        m.details.timeZoneId = "US/Eastern";
        m.details.tradingHours = "20261222:0400-20261222:2000;20261223:0400-20261223:2000";
        m.details.liquidHours = "20261222:0930-20261222:1600;20261223:0930-20261223:1600";
      });
}

std::string historical_frames() {
  return frames_of<tws::fields::HistoricalData>(tws::IN::HISTORICAL_DATA, 16, [](auto& m, int i) {
    m.reqId = i;
    m.startDateStr = "20261222 09:30:00 US/Eastern";
    m.endDateStr = "20261222 16:00:00 US/Eastern";
    // Frames hold 16 to 19 bars, 280 over the 16 frames. BM_SteadyHistoricalBars repeats this
    // formula to get its divisor, so change both together.
    for (int k = 0; k < 16 + i % 4; ++k) {  // bar counts vary too
      tws::BarData b;
      // With at most 19 bars the minute runs from 10 to 28, so it needs no zero padding.
      b.date = "20261222 09:" + std::to_string(10 + k) + ":00 US/Eastern";
      b.open = b.high = b.low = b.close = 187.25 + k * 0.01;
      b.volume = tws::Decimal::from_int(1000 + k);
      b.wap = tws::Decimal::from_double(187.2512);
      b.barCount = 10 + k;
      m.bars.push_back(b);
    }
  });
}

std::string historical_update_frames() {
  return frames_of<tws::fields::HistoricalDataUpdate>(
      tws::IN::HISTORICAL_DATA_UPDATE, kKindFrames, [](auto& m, int i) {
        m.reqId = 7;
        // The minute stays between 10 and 59, a valid two-digit value for any frame number.
        m.bar.date = "20261222 09:" + std::to_string(10 + i % 50) + ":00 US/Eastern";
        m.bar.open = m.bar.high = m.bar.low = m.bar.close = 187.25;
        m.bar.volume = tws::Decimal::from_int(1000 + i);
        m.bar.wap = tws::Decimal::from_double(187.2512);
        m.bar.barCount = i;
      });
}

std::string realtime_bar_frames() {
  return frames_of<tws::fields::RealTimeBar>(tws::IN::REAL_TIME_BARS, kKindFrames,
                                             [](auto& m, int i) {
                                               m.reqId = 8;
                                               // Bars lie five seconds apart.
                                               m.time = 1766400000 + 5 * i;
                                               m.open = m.high = m.low = m.close = 187.25;
                                               m.volume = tws::Decimal::from_int(1000 + i);
                                               m.wap = tws::Decimal::from_double(187.2512);
                                               m.count = i;
                                             });
}

// The second argument becomes the name after the slash, as in BM_Steady/tickPrice. The frames are
// built before the measuring loop is entered, so encoding them adds neither time nor allocations
// to the results.
BENCHMARK_CAPTURE(BM_Steady, tickPrice, tick_price_frames());
BENCHMARK_CAPTURE(BM_Steady, tickString, tick_string_frames());
BENCHMARK_CAPTURE(BM_Steady, orderStatus, order_status_frames());
BENCHMARK_CAPTURE(BM_Steady, error, error_frames());
BENCHMARK_CAPTURE(BM_Steady, openOrder, open_order_frames());
BENCHMARK_CAPTURE(BM_Steady, completedOrder, completed_order_frames());
BENCHMARK_CAPTURE(BM_Steady, execDetails, execution_frames());
BENCHMARK_CAPTURE(BM_Steady, commissionAndFeesReport, commission_frames());
BENCHMARK_CAPTURE(BM_Steady, updateAccountValue, account_value_frames());
BENCHMARK_CAPTURE(BM_Steady, updatePortfolio, portfolio_frames());
BENCHMARK_CAPTURE(BM_Steady, accountSummary, account_summary_frames());
BENCHMARK_CAPTURE(BM_Steady, contractDetails, contract_data_frames());
BENCHMARK_CAPTURE(BM_Steady, historicalDataUpdate, historical_update_frames());
BENCHMARK_CAPTURE(BM_Steady, realtimeBar, realtime_bar_frames());

// Historical downloads are frames of many bars; counted per bar.
void BM_SteadyHistoricalBars(benchmark::State& state) {
  const std::string stream = historical_frames();
  int bars = 0;
  // Sums the bars that historical_frames puts in its 16 frames, 280 in all. Passed as the count,
  // it makes allocs_per_msg a figure per bar in this benchmark.
  for (int i = 0; i < 16; ++i) bars += 16 + i % 4;
  steady(state, stream, bars);
}
BENCHMARK(BM_SteadyHistoricalBars);

// A one-shot loopback server: answers the greeting, then writes `rounds` copies of the
// stream as fast as the socket takes them and closes.
class Feeder {
 public:
  // The thread keeps a reference to `stream`, so with `rounds` above zero the caller's string must
  // live until the destructor has joined. The thread is started in the body, when all members,
  // including those declared after it, are initialized.
  Feeder(const std::string& stream, int rounds) {
    thread_ = std::thread([this, &stream, rounds] {
      const int fd = listener_.accept();
      char greeting[17];
      std::size_t got = 0;
      // TCP may hand over the greeting in pieces, so this collects until all 17 bytes are in, or
      // stops early when the peer closes or the read fails.
      while (got < sizeof greeting) {
        const ssize_t n = ::recv(fd, greeting + got, sizeof greeting - got, 0);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      // The reply the client's connect waits for: a server version and a connection time, framed
      // like any other message.
      tws::bench::write_all(fd, framed(payload_of({"193", "20240102 10:00:00 EST"})));
      ready_.store(true);
      while (!go_.load()) std::this_thread::yield();
      // Starts only after go(), so nothing but the reply above is on the wire while the client is
      // still connecting. With zero rounds nothing is sent at all.
      for (int r = 0; r < rounds; ++r) tws::bench::write_all(fd, stream);
      ::shutdown(fd, SHUT_WR);
      // Goes on reading after its own sending side is shut down. In the request benchmarks this
      // takes in what the client sends, which would otherwise fill the socket buffers and block
      // it. The loop ends when the client's side closes.
      char sink[256];
      while (::recv(fd, sink, sizeof sink, 0) > 0) {
      }
      ::close(fd);
    });
  }
  // The thread finishes only once the client has closed its connection. Declare the client after
  // the feeder, so that it is destroyed first; the other way round this join could wait forever.
  ~Feeder() { thread_.join(); }
  // Valid as soon as the feeder is constructed. The socket is already listening by then, so a
  // client may connect before the thread reaches accept().
  int port() const { return listener_.port(); }
  void go() { go_.store(true); }

 private:
  tws::bench::LoopbackListener listener_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> go_{false};
};

// Connects `client`, pacing off, to `feeder` and lets the feeder go; false (the benchmark
// marked skipped) when it cannot connect.
bool connect_to(benchmark::State& state, tws::EClient& client, Feeder& feeder) {
  client.setMaxMessagesPerSecond(0);
  if (!client.connect("127.0.0.1", feeder.port(), 1)) {
    state.SkipWithError("connect failed");
    return false;
  }
  // Released only after a successful connect, since the feeder starts its stream at once.
  feeder.go();
  return true;
}

// Requests from the caller's records through a connected client (the peer only reads):
// time and allocations per request, the send included.
template <class Send>
void request_bench(benchmark::State& state, Send send) {
  // Zero rounds make the feeder a pure sink: it answers the greeting, then reads and discards the
  // requests.
  Feeder sink("", 0);
  tws::EWrapper wrapper;
  tws::EClient client(wrapper);
  if (!connect_to(state, client, sink)) return;
  long long id = 1;
  for (int i = 0; i < 1000; ++i) send(client, id++);  // warm-up: buffers at working size
  long long allocs = 0;
  for (auto _ : state) {
    // The count covers the whole process, but the feeder thread is by now only reading into a
    // buffer on its stack, so the difference belongs to the request.
    const long long before = tws::bench::allocations.load(std::memory_order_relaxed);
    send(client, id++);
    allocs += tws::bench::allocations.load(std::memory_order_relaxed) - before;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs_per_req"] =
      static_cast<double>(allocs) / static_cast<double>(state.iterations());
  // Closes the connection, which ends the feeder's read loop and lets its destructor join the
  // thread.
  client.disconnect();
}

void BM_PlaceOrderRequest(benchmark::State& state) {
  const tws::Contract contract = stock(1);
  tws::Order order = tws::testing::limit_buy();
  order.account = "DU1234567";
  // At 27 characters this is too long for the usual small-string buffers, so a copy of the order
  // made while sending would show up in allocs_per_req.
  order.orderRef = "strategy-order-reference-17";
  order.algoStrategy = "Adaptive";
  order.algoParams = {{"adaptivePriority", "Normal"}};
  // The contract and order are built once, outside the loop, and passed by reference; only the id
  // changes from request to request.
  request_bench(
      state, [&](tws::EClient& client, long long id) { client.placeOrder(id, contract, order); });
}
BENCHMARK(BM_PlaceOrderRequest);

void BM_ReqMktDataRequest(benchmark::State& state) {
  const tws::Contract contract = stock(1);
  // The option's name has 26 characters, so copying the list on the way to the wire would be
  // visible as heap allocations.
  const tws::TagValueList options = {{"an-option-with-a-long-name", "1"}};
  request_bench(state, [&](tws::EClient& client, long long id) {
    client.reqMktData(id, contract, "233,236,258", false, false, options);
  });
}
BENCHMARK(BM_ReqMktDataRequest);

void BM_RunLoopbackTickPrice(benchmark::State& state) {
  const int kFrames = 4096;
  const int kRounds = 256;
  // Built once and declared outside the loop, so it outlives every feeder that reads it by
  // reference.
  const std::string stream = tick_stream(kFrames);
  long long messages = 0;
  long long allocs = 0;
  for (auto _ : state) {
    // Starting the feeder thread and connecting are kept out of the measured time.
    state.PauseTiming();
    Feeder feeder(stream, kRounds);
    CountingWrapper wrapper;
    tws::EClient client(wrapper);
    if (!connect_to(state, client, feeder)) break;
    // Taken after the connect, so the allocations of the handshake and of the thread's start are
    // left out.
    const long long before = tws::bench::allocations.load(std::memory_order_relaxed);
    state.ResumeTiming();
    client.run();  // returns when the feeder closes
    state.PauseTiming();
    // A fresh client per round: its read buffer grows once, the messages allocate nothing.
    allocs += tws::bench::allocations.load(std::memory_order_relaxed) - before;
    messages += wrapper.prices;
    // Each iteration must deliver 4096 * 256 = 1,048,576 ticks; a single missing one marks the run
    // as an error, so a rate is not reported for a partial stream.
    if (wrapper.prices != static_cast<long long>(kFrames) * kRounds)
      state.SkipWithError("lost messages");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(messages);
  // When the first connect fails no message has been counted, and the divisor of 1 avoids a
  // division by zero.
  state.counters["allocs_per_msg"] =
      static_cast<double>(allocs) / static_cast<double>(messages > 0 ? messages : 1);
}
// Real time is used because the client also waits for the socket and the feeder works on another
// thread; the main thread's CPU time would leave out both. Milliseconds suit an iteration of about
// a million messages.
BENCHMARK(BM_RunLoopbackTickPrice)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
