// Where two threads meet: the waiting map, events, live records and console lines.
// These run under ThreadSanitizer in CI as well.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "velkor_trader/blocking_dict.h"
#include "velkor_trader/console.h"
#include "velkor_trader/event.h"
#include "velkor_trader/live.h"
#include "velkor_trader/records.h"
#include "velkor_trader/security.h"

namespace velkor_trader {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls `check` until it holds, for at most `limit`.
template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit = 10s) {
  const auto until = Clock::now() + limit;
  while (!check()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(BlockingDict, PresentKeyIsReturnedWithoutWaiting) {
  BlockingDict<std::string, int> dict;
  dict.put("7", 70);
  auto begin = Clock::now();
  EXPECT_EQ(dict.get("7", 30s), 70);
  EXPECT_LT(Clock::now() - begin, 5s);
}

TEST(BlockingDict, KeyArrivingDuringTheWaitWakesTheReader) {
  BlockingDict<Security, Quote> dict;
  Stock security("HK.01157", Exchange::SEHK);
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    dict.put(security, Quote{.security = security, .last_price = 4.2});
  });
  auto begin = Clock::now();
  auto quote = dict.get(security, 30s);
  writer.join();
  ASSERT_TRUE(quote.has_value());
  EXPECT_EQ(quote->last_price, 4.2);
  EXPECT_LT(Clock::now() - begin, 5s);
}

TEST(BlockingDict, AbsentKeyTimesOutToEmptyOrToTheDefaultItem) {
  BlockingDict<int, std::string> dict;
  dict.put(1, "one");
  auto begin = Clock::now();
  EXPECT_EQ(dict.get(2, 60ms), std::nullopt);
  EXPECT_GE(Clock::now() - begin, 60ms);
  EXPECT_EQ(dict.get(2, 10ms, std::string()), "");
  EXPECT_EQ(dict.get(1, 10ms, std::string("default")), "one");
}

TEST(BlockingDict, KeysKeepInsertionOrderAndReplacingKeepsThePlace) {
  BlockingDict<int, int> dict;
  for (int key : {30, 10, 20}) dict.put(key, key);
  dict.put(10, 11);
  auto keys = dict.keys();
  EXPECT_EQ(keys, (std::vector<int>{30, 10, 20}));
  EXPECT_EQ(dict.try_get(10), 11);
  // The snapshot stays as it was while the map grows.
  dict.put(40, 40);
  EXPECT_EQ(keys.size(), 3u);
  EXPECT_EQ(dict.size(), 4u);
}

TEST(BlockingDict, ConcurrentPutsAndWaitingGetsSeeEveryValue) {
  BlockingDict<int, int> dict;
  constexpr int kKeys = 400;
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int reader = 0; reader < 3; ++reader) {
    threads.emplace_back([&] {
      for (int key = 0; key < kKeys; ++key) {
        if (dict.get(key, 10s) == key * 2) ++found;
      }
    });
  }
  threads.emplace_back([&] {
    for (int key = 0; key < kKeys; key += 2) dict.put(key, key * 2);
  });
  threads.emplace_back([&] {
    for (int key = 1; key < kKeys; key += 2) dict.put(key, key * 2);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 50; ++i) {
      for (int key : dict.keys()) (void)dict.try_get(key);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(found.load(), 3 * kKeys);
  EXPECT_EQ(dict.size(), static_cast<std::size_t>(kKeys));
}

// Quotes and order books live in slots: a value split into its security and the rest.
// Every field must come back as it was put, whichever way it was put.
TEST(BlockingDict, PublishedRecordsComeBackWholeByPutAndByPublisher) {
  const Security hk = Stock("HK.01157", Exchange::SEHK);
  const Security fut = Futures("HK.MHImain", Exchange::SEHK, "202612", "HKD");
  const DateTime time = make_datetime(2026, 12, 24, 10, 30, 15);
  const Quote quote{.security = fut,
                    .exchange = Exchange::CME,
                    .datetime = time,
                    .last_price = 1.5,
                    .bid_price = 1.25,
                    .ask_price = 1.75};
  const OrderBook book{.security = fut,
                       .exchange = Exchange::CME,
                       .datetime = time,
                       .bid_price_1 = 1.25,
                       .ask_price_1 = 1.75,
                       .bid_volume_1 = 300,
                       .ask_volume_1 = 400};
  BlockingDict<Security, Quote> quotes;
  BlockingDict<Security, OrderBook> books;
  quotes.put(hk, quote);
  books.put(hk, book);
  EXPECT_EQ(quotes.try_get(hk), quote);
  EXPECT_EQ(books.get(hk, 0ms), book);

  // A handle on a key makes no entry until its first put, which wakes a waiter.
  auto quote_handle = quotes.publisher(fut);
  auto book_handle = books.publisher(fut);
  EXPECT_FALSE(quotes.contains(fut));
  EXPECT_EQ(quotes.keys(), std::vector<Security>{hk});
  EXPECT_EQ(books.get(fut, 10ms), std::nullopt);
  std::thread writer([&] {
    std::this_thread::sleep_for(30ms);
    quote_handle.put(quote);
    book_handle.put(book);
  });
  EXPECT_EQ(quotes.get(fut, 30s), quote);
  EXPECT_EQ(books.get(fut, 30s), book);
  writer.join();
  EXPECT_EQ(quotes.keys(), (std::vector<Security>{hk, fut}));

  // Later puts through the handle replace the value (readers see it once the read pacing's
  // few microseconds have passed); the key keeps its place.
  Quote later = quote;
  later.bid_price = 1.3;
  quote_handle.put(later);
  EXPECT_TRUE(eventually([&] { return quotes.try_get(fut) == later; }));
  EXPECT_EQ(quotes.size(), 2u);
  // A handle made after the key arrived stores its own first value whole.
  auto late_handle = quotes.publisher(hk);
  later.security = hk;
  late_handle.put(later);
  EXPECT_EQ(quotes.try_get(hk), later);
}

// One writer replaces a book at full speed while readers copy it: every copy must be one
// whole put (all fields from the same counter) and never older than the one before.
TEST(BlockingDict, ReadersOfAPublishedSlotNeverSeeHalfAPut) {
  const Security s = Stock("HK.00700", Exchange::SEHK);
  BlockingDict<Security, OrderBook> books;
  auto handle = books.publisher(s);
  constexpr std::int64_t kPuts = 200'000;
  auto book_of = [&](std::int64_t n) {
    const double v = static_cast<double>(n);
    return OrderBook{.security = s,
                     .datetime = DateTime(std::chrono::microseconds(n)),
                     .bid_price_1 = v,
                     .ask_price_1 = v + 0.5,
                     .bid_volume_1 = n,
                     .ask_volume_1 = -n};
  };
  std::atomic<bool> done{false};
  std::atomic<long> torn{0}, backwards{0}, reads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      std::int64_t last = -1;
      while (!done.load()) {
        const auto b = books.get(s, 30s);
        if (!b) continue;
        const std::int64_t n = b->bid_volume_1.whole();
        if (*b != book_of(n)) ++torn;
        if (n < last) ++backwards;
        last = n;
        ++reads;
      }
    });
  }
  // Puts go on until the readers have copied often enough to catch a half-written one.
  std::int64_t n = 0;
  for (; n < kPuts || reads.load() < 40'000; ++n) handle.put(book_of(n));
  done.store(true);
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(backwards.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(eventually([&] { return books.try_get(s) == book_of(n - 1); }));
}

// Read pacing, a policy of the value: within its interval readers are served the snapshot
// the last copy took, at once; the newest value comes with the next copy after it. (A read
// used to wait out the interval instead, burning a core.)
struct Paced {
  int key = 0;
  double price = 0;
  bool operator==(const Paced&) const = default;
};

}  // namespace

template <>
struct Publication<Paced> {
  static constexpr bool split = true;
  static constexpr std::chrono::nanoseconds read_interval = std::chrono::milliseconds(200);
  using Fixed = int;
  struct Moving {
    double price;
  };
  static int fixed(const Paced& p) { return p.key; }
  static Moving moving(const Paced& p) { return {p.price}; }
  static Paced join(int key, const Moving& m) { return {key, m.price}; }
};

namespace {

TEST(BlockingDict, WithinItsReadIntervalAReaderGetsTheSnapshotAtOnce) {
  BlockingDict<int, Paced> dict;
  auto handle = dict.publisher(1);
  handle.put({1, 1.0});
  EXPECT_EQ(dict.try_get(1), (Paced{1, 1.0}));
  handle.put({1, 2.0});
  // Not held for the rest of the interval to copy the newest value.
  EXPECT_EQ(dict.try_get(1), (Paced{1, 1.0})) << "served the snapshot";
  EXPECT_TRUE(eventually([&] { return dict.try_get(1) == Paced{1, 2.0}; }));
  // A value put whole under the lock is seen by the next read.
  dict.put(1, {1, 3.0});
  EXPECT_EQ(dict.try_get(1), (Paced{1, 3.0}));
}

TEST(Event, WaitReportsWhetherTheEventWasSet) {
  Event event;
  EXPECT_FALSE(event.is_set());
  EXPECT_FALSE(event.wait(20ms));
  // A set before the wait is not lost.
  event.set();
  EXPECT_TRUE(event.wait(0ms));
  EXPECT_TRUE(event.is_set());
  event.clear();
  EXPECT_FALSE(event.is_set());
  EXPECT_FALSE(event.wait(10ms));
}

// Setting a set event takes the short way; a clear in between must still be seen.
TEST(Event, SettingASetEventAgainKeepsItSetAndAClearStillCounts) {
  Event event;
  event.set();
  event.set();
  EXPECT_TRUE(event.is_set());
  event.clear();
  EXPECT_FALSE(event.wait(5ms));
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    event.set();
  });
  EXPECT_TRUE(event.wait(30s)) << "the set after the clear wakes the waiter";
  setter.join();
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
  Event event;
  std::thread setter([&] {
    std::this_thread::sleep_for(30ms);
    event.set();
  });
  auto begin = Clock::now();
  EXPECT_TRUE(event.wait(30s));
  EXPECT_LT(Clock::now() - begin, 5s);
  setter.join();
  event.wait();  // returns at once: the event stays set
}

TEST(Live, CopiesShareOneRecordThatTwoThreadsChangeAndRead) {
  Live<Order> placed(Order{.quantity = 1000});
  Live<Order> in_table = placed;  // the table holds the same record
  ASSERT_TRUE(in_table.same_record(placed));
  EXPECT_FALSE(Live<Order>(placed.get()).same_record(placed));

  std::thread callback([&] {
    for (int i = 0; i < 1000; ++i) {
      in_table.update([](Order& o) {
        ++o.filled_quantity;
        o.filled_avg_price = 10.0 + static_cast<double>(o.filled_quantity);
      });
    }
    in_table.update([](Order& o) { o.status = OrderStatus::FILLED; });
  });
  Quantity last_seen = 0;
  bool consistent = true;
  while (placed.get().status != OrderStatus::FILLED) {
    auto [filled, price] = placed.read(
        [](const Order& o) { return std::pair(o.filled_quantity, o.filled_avg_price); });
    if (filled < last_seen || (filled > 0 && price != 10.0 + static_cast<double>(filled))) {
      consistent = false;
    }
    last_seen = filled;
  }
  callback.join();
  EXPECT_TRUE(consistent);
  EXPECT_EQ(placed.get().filled_quantity, 1000);
}

TEST(Live, SequenceAppendedByOneThreadIsReadAsWholeSnapshots) {
  Live<std::vector<PositionData>> positions;
  std::thread callback([&] {
    for (int i = 0; i < 500; ++i) {
      positions.update([i](auto& list) { list.push_back(PositionData{.quantity = i}); });
    }
  });
  std::size_t last_size = 0;
  while (last_size < 500) {
    auto snapshot = positions.get();
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
      ASSERT_EQ(snapshot[i].quantity, static_cast<std::int64_t>(i));
    }
    ASSERT_GE(snapshot.size(), last_size);
    last_size = snapshot.size();
  }
  callback.join();
}

// Captures standard output into a file while alive.
class StdoutCapture {
 public:
  explicit StdoutCapture(std::string path) : path_(std::move(path)) {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    FILE* file = std::fopen(path_.c_str(), "w");
    dup2(fileno(file), STDOUT_FILENO);
    std::fclose(file);
  }
  std::string finish() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
  int saved_ = -1;
};

TEST(ConsoleLine, LinesFromTwoThreadsNeverInterleave) {
  const std::string a =
      "[orderStatus] orderId=7 permId=1001 status=Submitted " + std::string(300, 'a');
  const std::string b = "[1]Subscribed market data for HK.01157 " + std::string(300, 'b');
  constexpr int kLines = 300;
  StdoutCapture capture(::testing::TempDir() + "console_line_capture." +
                        std::to_string(::getpid()) + ".txt");
  std::thread t1([&] {
    for (int i = 0; i < kLines; ++i) console_line(a);
  });
  std::thread t2([&] {
    for (int i = 0; i < kLines; ++i) console_line(b);
  });
  t1.join();
  t2.join();
  std::string out = capture.finish();

  std::map<std::string, int> counts;
  std::size_t start = 0;
  while (start < out.size()) {
    auto end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "last line lacks its newline";
    ++counts[out.substr(start, end - start)];
    start = end + 1;
  }
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[a], kLines);
  EXPECT_EQ(counts[b], kLines);
}

// Where standard output is no terminal (a file here) a status is a plain line of its own,
// whole among the lines of another thread, and nothing of the in-place drawing leaks out.
TEST(ConsoleLine, StatusLinesOffATerminalArePlainWholeLines) {
  const std::string a = "[7]Subscribed hist bars for HK.01157 " + std::string(200, 'a');
  constexpr int kLines = 300;
  StdoutCapture capture(::testing::TempDir() + "console_status_capture." +
                        std::to_string(::getpid()) + ".txt");
  EXPECT_FALSE(console_status_in_place());
  std::thread t1([&] {
    for (int i = 0; i < kLines; ++i) console_line(a);
  });
  std::thread t2([&] {
    for (int i = 0; i < kLines; ++i)
      console_status("Subscribing 300 securities: " + std::to_string(i));
    console_status_end("Subscribed 300 securities in 1.0 s");
  });
  t1.join();
  t2.join();
  const std::string out = capture.finish();
  EXPECT_EQ(out.find_first_of("\r\033"), std::string::npos);
  std::map<std::string, int> counts;
  int statuses = 0;
  std::size_t start = 0;
  while (start < out.size()) {
    const auto end = out.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "last line lacks its newline";
    const std::string line = out.substr(start, end - start);
    if (line.rfind("Subscribing 300 securities: ", 0) == 0) {
      EXPECT_EQ(line, "Subscribing 300 securities: " + std::to_string(statuses)) << "in order";
      ++statuses;
    } else {
      ++counts[line];
    }
    start = end + 1;
  }
  EXPECT_EQ(statuses, kLines);
  EXPECT_EQ(counts[a], kLines);
  EXPECT_EQ(counts["Subscribed 300 securities in 1.0 s"], 1);
  EXPECT_EQ(counts.size(), 2u);
}

}  // namespace
}  // namespace velkor_trader
