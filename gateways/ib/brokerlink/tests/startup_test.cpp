// The subscription pass over many securities against the simulator: each step asks for
// every security before the next step begins, the tables, events and cache come out as the
// pass one security at a time leaves them, failures keep their outcome, and the pass stays
// inside IB's limits (message rate, open historical requests, lines and streams) as the
// simulator's recording and its own enforcement of those limits show.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::fmt;
using Clock = std::chrono::steady_clock;

// Hong Kong stocks HK.20000, HK.20001, ... (symbols "20000", ...), conIds 800000 + i.
std::string symbol_of(int i) {
  return std::to_string(20000 + i);
}
Security stock(int i) {
  return velkor_trader::Stock("HK." + symbol_of(i), Exchange::SEHK);
}
std::vector<Security> stocks(int n) {
  std::vector<Security> out;
  for (int i = 0; i < n; ++i) out.push_back(stock(i));
  return out;
}

// Stamps each message the simulator records with the span in which it came: after the last
// look that did not see it and by the look that did (polled every millisecond). A loaded
// machine stalls the polls now and then; the span then widens, and each check below takes
// the side of it that cannot fail by a stall.
class RecordingClock {
 public:
  struct Span {
    Clock::time_point after, by;
  };
  explicit RecordingClock(const twssim::Server& sim) : sim_(sim), thread_([this] { poll(); }) {}
  ~RecordingClock() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    take();  // what came since the last look
  }
  // The spans of the messages named `msg` (all when empty), in the order they came.
  std::vector<Span> times(const std::string& msg = "") const {
    std::vector<Span> out;
    for (const auto& [name, span] : seen_) {
      if (msg.empty() || name == msg) out.push_back(span);
    }
    return out;
  }

 private:
  void take() {
    const auto lines = sim_.recorded();
    const auto now = Clock::now();
    for (std::size_t k = seen_.size(); k < lines.size(); ++k) {
      seen_.emplace_back(lines[k].value("msg", ""), Span{last_look_, now});
    }
    last_look_ = now;
  }
  void poll() {
    while (!stop_) {
      take();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const twssim::Server& sim_;
  std::atomic<bool> stop_{false};
  std::vector<std::pair<std::string, Span>> seen_;
  Clock::time_point last_look_ = Clock::now();
  std::thread thread_;
};

class StartupTest : public GatewayTest {
 protected:
  // A market replayed at 60x (a stream's first 5-second bar comes at once) with `n` stocks.
  static twssim::Scenario market(int n) {
    auto s = replayed_market();
    for (int i = 0; i < n; ++i) {
      auto instrument = sehk_stock_instrument(symbol_of(i), 800000 + i);
      instrument.update({{"valid_exchanges", "SEHK"}, {"base_price", 10.0 + i}});
      s.instruments.push_back(std::move(instrument));
    }
    return s;
  }
  BrokerLinkSetup setup(bool sequential) {
    auto s = test_setup();
    s.sequential_subscription = sequential;
    s.progress = [this](std::string_view text, bool last) {
      std::lock_guard lock(progress_mutex);
      progress.emplace_back(text, last);
    };
    return s;
  }
  // Messages named `msg` the simulator recorded from position `from` on.
  std::vector<Json> since(std::size_t from, const std::string& msg) const {
    std::vector<Json> out;
    const auto all = sim->recorded();
    for (std::size_t k = from; k < all.size(); ++k) {
      if (all[k].value("msg", "") == msg) out.push_back(all[k]);
    }
    return out;
  }
  // The request id the simulator saw for each symbol in messages named `msg`.
  std::map<std::string, long> ids_by_symbol(std::size_t from, const std::string& msg) const {
    std::map<std::string, long> ids;
    for (const auto& m : since(from, msg)) {
      ids[m["contract"]["symbol"].get<std::string>()] = m.value("reqId", -1L);
    }
    return ids;
  }
  // Positions in the recording of the messages named `msg`.
  std::vector<std::size_t> positions(std::size_t from, const std::string& msg) const {
    std::vector<std::size_t> at;
    const auto all = sim->recorded();
    for (std::size_t k = from; k < all.size(); ++k) {
      if (all[k].value("msg", "") == msg) at.push_back(k);
    }
    return at;
  }

  std::mutex progress_mutex;
  std::vector<std::pair<std::string, bool>> progress;
};

// ---- what the pass asks for and leaves behind -------------------------------------------

TEST_F(StartupTest, BothPassesFillTablesEventsAndCacheAlikeInTheirOwnOrder) {
  constexpr int kStocks = 6;
  start_sim(market(kStocks));
  for (const bool sequential : {false, true}) {
    SCOPED_TRACE(sequential ? "sequential" : "overlapped");
    const auto from = sim->recorded().size();
    std::filesystem::remove_all(cache_dir);
    ConsoleRecorder lines;  // this pass's own: ids start over with each connection
    auto s = setup(sequential);
    s.console = lines.sink();
    auto gw = make(stocks(kStocks), {}, s);

    const auto details = ids_by_symbol(from, "reqContractDetails");
    const auto quotes = ids_by_symbol(from, "reqMktData");
    const auto hist = ids_by_symbol(from, "reqHistoricalData");
    const auto realtime = ids_by_symbol(from, "reqRealTimeBars");
    for (int i = 0; i < kStocks; ++i) {
      const Security sec = stock(i);
      const std::string sym = symbol_of(i);
      SCOPED_TRACE(sec.code);
      const auto record = gw->contracts().stored(sec);
      ASSERT_TRUE(record.has_value());
      EXPECT_EQ(record->contract.conId, 800000 + i);
      EXPECT_EQ(gw->contracts().request_id(sec), details.at(sym));
      EXPECT_EQ(gw->market_data().request_id(sec), quotes.at(sym));
      EXPECT_EQ(gw->bars().history_id("1Min", sec), hist.at(sym));
      EXPECT_EQ(gw->bars().stream_id("1Min", sec), realtime.at(sym));
      EXPECT_TRUE(gw->contracts().done(sec).is_set());
      EXPECT_TRUE(gw->market_data().quote_done(sec).is_set());
      EXPECT_TRUE(gw->bars().history_done("1Min", sec).is_set());
      EXPECT_TRUE(gw->bars().stream_answered("1Min", sec).is_set());
      {
        auto locked = gw->bars().locked();
        EXPECT_EQ(locked->ib_hist_bars.at("1Min", sec).size(), 60u);
        EXPECT_GE(locked->ib_bars.at("1Min", sec).size(), 60u) << "seeded from history";
      }
      EXPECT_TRUE(std::filesystem::exists(cache_dir / sec.code));
      for (const auto& [step, id] : {std::pair{"Obtained contract", details.at(sym)},
                                     {"Subscribed market data", quotes.at(sym)},
                                     {"Subscribed hist bars", hist.at(sym)},
                                     {"Subscribed realtime bars", realtime.at(sym)}}) {
        EXPECT_EQ(lines.matching(fmt("[", id, "]", step, " for ", sec.code)).size(), 1u) << step;
      }
    }
    EXPECT_EQ(lines.matching("]Obtained contract for ").size(), std::size_t{kStocks});
    EXPECT_EQ(lines.matching("]Subscribed ").size(), 3u * kStocks);
    EXPECT_TRUE(lines.matching("WARNING").empty());

    // Every id is drawn once and no two requests share one.
    std::set<long> ids;
    for (const auto* table : {&details, &quotes, &hist, &realtime}) {
      for (const auto& [sym, id] : *table) ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 4u * kStocks);
    EXPECT_EQ(since(from, "reqIds").size(), 4u * kStocks);

    const auto cd = positions(from, "reqContractDetails"), md = positions(from, "reqMktData"),
               hd = positions(from, "reqHistoricalData"), rt = positions(from, "reqRealTimeBars");
    if (sequential) {
      // Security after security: its four requests before the next security's first.
      for (int i = 0; i + 1 < kStocks; ++i) {
        EXPECT_LT(cd[i], md[i]);
        EXPECT_LT(md[i], hd[i]);
        EXPECT_LT(hd[i], rt[i]);
        EXPECT_LT(rt[i], cd[i + 1]);
      }
    } else {
      // Step after step, each for every security: history, streams, then market data.
      EXPECT_LT(cd.back(), hd.front());
      EXPECT_LT(hd.back(), rt.front());
      EXPECT_LT(rt.back(), md.front());
    }
    gw->close();
  }
}

TEST_F(StartupTest, ACachedStartAsksNoContractAndTheProgressLineCountsEveryStep) {
  constexpr int kStocks = 4;
  start_sim(market(kStocks));
  make(stocks(kStocks))->close();  // fills the cache
  const auto from = sim->recorded().size();
  const auto obtained = console.matching("Obtained contract").size();
  auto gw = make(stocks(kStocks), {}, setup(false));
  EXPECT_TRUE(since(from, "reqContractDetails").empty());
  EXPECT_EQ(console.matching("Obtained contract").size(), obtained);
  EXPECT_EQ(since(from, "reqRealTimeBars").size(), std::size_t{kStocks});

  std::lock_guard lock(progress_mutex);
  ASSERT_FALSE(progress.empty());
  // One line as each step ends, the last saying how long the pass took.
  for (const char* ended :
       {"contract details 4/4, hist bars 0/4", "hist bars 4/4, realtime bars 0/4",
        "realtime bars 4/4, market data 0/4", "realtime bars 4/4, market data 4/4 ("}) {
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [&](const auto& p) {
      return p.first.find(ended) != std::string::npos;
    })) << ended;
  }
  EXPECT_EQ(progress.front().first.rfind("Subscribing 4 securities: contract details ", 0), 0u)
      << progress.front().first;
  EXPECT_TRUE(progress.back().second);
  EXPECT_EQ(progress.back().first.rfind("Subscribed 4 securities in ", 0), 0u);
  EXPECT_EQ(std::count_if(progress.begin(), progress.end(), [](const auto& p) { return p.second; }),
            1);
}

// ---- failures keep their outcome ----------------------------------------------------------

TEST_F(StartupTest, AStockWithoutDataWarnsAtEachStepAndTheOthersGoOn) {
  auto scenario = market(4);
  scenario.instruments[1]["market_data"] = "none";  // 354 for market data
  start_sim(std::move(scenario));
  const std::string sym = symbol_of(1);
  sim->add_rule(rule(
      fmt(R"({"on": "reqHistoricalData", "match": {"contract": {"symbol": ")", sym,
          R"("}}, "answer": false, "send": [{"error": {"code": 162, "message": )",
          R"("Historical Market Data Service error message:No market data permissions for SEHK STK"}}]})")
          .c_str()));
  sim->add_rule(rule(fmt(R"({"on": "reqRealTimeBars", "match": {"contract": {"symbol": ")", sym,
                         R"("}}, "answer": false})")
                         .c_str()));
  // The last one's history never comes.
  sim->add_rule(rule(fmt(R"({"on": "reqHistoricalData", "match": {"contract": {"symbol": ")",
                         symbol_of(3), R"("}}, "answer": false})")
                         .c_str()));
  auto s = setup(false);
  s.timeouts.ib_wait = 400ms;
  const auto began = Clock::now();
  auto gw = make(stocks(4), {}, s);
  EXPECT_LT(Clock::now() - began, 3s) << "one time-out, not one per step and security";

  const std::string code = stock(1).code;
  EXPECT_EQ(
      console.matching(fmt("WARNING: TWS refused market data for ", code, " (error 354")).size(),
      1u);
  EXPECT_EQ(
      console.matching(fmt("WARNING: TWS refused hist bars for ", code, " (error 162")).size(), 1u);
  EXPECT_EQ(console
                .matching(fmt("WARNING: Timed out waiting for realtime bars for ", code,
                              " (market may be closed)"))
                .size(),
            1u);
  EXPECT_EQ(console
                .matching(fmt("WARNING: Timed out waiting for hist bars for ", stock(3).code,
                              " (HMDS blocked / competing session / no subscription?)"))
                .size(),
            1u);
  EXPECT_EQ(console.matching("WARNING").size(), 4u);
  for (int i : {0, 2}) {
    for (const char* step : {"market data", "hist bars", "realtime bars"}) {
      EXPECT_EQ(console.matching(fmt("]Subscribed ", step, " for ", stock(i).code)).size(), 1u)
          << step << " " << stock(i).code;
    }
  }
  for (const char* step : {"market data", "realtime bars"}) {
    EXPECT_EQ(console.matching(fmt("]Subscribed ", step, " for ", stock(3).code)).size(), 1u);
  }
  // The history that timed out is cancelled, freeing its slot at TWS, and only once: the
  // refused one is over at TWS already.
  const auto timed_out = since(0, "reqHistoricalData").back().value("reqId", -1L);
  gw->close();
  const auto cancels = recorded("cancelHistoricalData");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0].value("reqId", -2L), timed_out);
}

TEST_F(StartupTest, ARefusedContractFailsThePassWithoutWaitingForTheOthers) {
  start_sim(market(3));
  // The middle stock's details never come; the last one's are refused.
  sim->add_rule(rule(fmt(R"({"on": "reqContractDetails", "match": {"contract": {"symbol": ")",
                         symbol_of(1), R"("}}, "answer": false})")
                         .c_str()));
  sim->add_rule(
      rule(fmt(R"({"on": "reqContractDetails", "match": {"contract": {"symbol": ")", symbol_of(2),
               R"("}}, "answer": false, "send": [{"error": {"code": 200, )",
               R"("message": "No security definition has been found for the request"}}]})")
               .c_str()));
  const auto began = Clock::now();
  try {
    make(stocks(3));
    FAIL() << "constructed without contract details";
  } catch (const velkor_trader::TimeoutError& e) {
    EXPECT_EQ(std::string(e.what()), fmt("TWS refused contract details: ", stock(2).code,
                                         " (error 200: No security definition has been found for "
                                         "the request)"));
  }
  EXPECT_LT(Clock::now() - began, 2s) << "the refusal, not the other's time-out";
  EXPECT_EQ(console.matching("Obtained contract for " + stock(0).code).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(cache_dir / stock(0).code));
  EXPECT_TRUE(recorded("reqHistoricalData").empty());
}

// ---- IB's limits ---------------------------------------------------------------------------

TEST_F(StartupTest, NeverMoreThanFiftyMessagesInASecond) {
  // Cold, twelve stocks send about a hundred messages: two seconds' worth at IB's rate.
  auto scenario = market(12);
  scenario.limits.messages_per_second = 50;  // the simulator drops a client that sends more
  start_sim(std::move(scenario));
  RecordingClock clock(*sim);
  auto gw = make(stocks(12));  // the default setup paces at 50 a second
  clock.stop();
  const auto times = clock.times();
  ASSERT_GT(times.size(), 90u);
  // Any 51 messages span more than a second; 950 ms leaves room for the delivery's delay.
  // The most a window can hold counts each span at its widest; the check that the pacing
  // comes near the limit counts each at its narrowest.
  const auto most_in_a_window = [&](auto span_of) {
    std::size_t most = 0;
    for (std::size_t a = 0, b = 0; b < times.size(); ++b) {
      while (a < b && span_of(times[a], times[b]) >= 950ms) ++a;
      most = std::max(most, b - a + 1);
    }
    return most;
  };
  using Span = RecordingClock::Span;
  EXPECT_LE(most_in_a_window([](Span a, Span b) { return b.by - a.after; }), 50u);
  EXPECT_GE(most_in_a_window([](Span a, Span b) { return b.after - a.by; }), 45u)
      << "paced near the limit, not far below it";
  EXPECT_TRUE(console.matching("ErrorCode:100").empty());
}

TEST_F(StartupTest, SixtyStocksNeverHoldMoreThanFiftyHistoricalRequestsOpen) {
  constexpr int kStocks = 60;
  constexpr auto kHistory = 1500ms;  // each download takes this long
  auto scenario = market(kStocks);
  scenario.latency.history = kHistory;
  start_sim(std::move(scenario));
  auto s = setup(false);
  s.max_messages_per_second = 0;  // unpaced: all sixty could go at once
  RecordingClock clock(*sim);
  auto gw = make(stocks(kStocks), {}, s);
  clock.stop();
  const auto asked = clock.times("reqHistoricalData");
  ASSERT_EQ(asked.size(), std::size_t{kStocks});
  // The 51st goes out only once the first one's answer is in, and so on.
  // (Each at the side of its stamp's span that a stalled poll cannot make fail.)
  for (std::size_t k = 50; k < asked.size(); ++k) {
    EXPECT_GE(asked[k].by - asked[k - 50].after, kHistory - 50ms) << k;
  }
  EXPECT_LT(asked[49].after - asked[0].by, kHistory / 2) << "the first fifty together";
  EXPECT_EQ(console.matching("]Subscribed hist bars for ").size(), std::size_t{kStocks});
}

TEST_F(StartupTest, OverTheCeilingsOfLinesAndStreamsTheLineNamesTheLimit) {
  auto scenario = market(3);
  scenario.limits.market_data_lines = 2;
  scenario.limits.realtime_bar_streams = 2;
  start_sim(std::move(scenario));
  const auto began = Clock::now();
  auto gw = make(stocks(3));
  EXPECT_LT(Clock::now() - began, 3s) << "refusals end their waits";
  const std::string third = stock(2).code;
  EXPECT_EQ(console
                .matching(fmt("WARNING: TWS refused market data for ", third,
                              " (error 101: Max number of tickers has been reached): over IB's "
                              "limit of market-data lines per connection"))
                .size(),
            1u);
  EXPECT_EQ(console
                .matching(fmt("WARNING: TWS refused realtime bars for ", third,
                              " (error 420: Invalid Real-time Query:Max number of realtime bar "
                              "requests has been reached): over IB's limit of realtime-bar "
                              "streams per connection (50)"))
                .size(),
            1u);
  EXPECT_EQ(console.matching("WARNING").size(), 2u);
  EXPECT_EQ(console.matching("]Subscribed market data for ").size(), 2u);
  EXPECT_EQ(console.matching("]Subscribed realtime bars for ").size(), 2u);
}

}  // namespace
}  // namespace brokerlink::testing
