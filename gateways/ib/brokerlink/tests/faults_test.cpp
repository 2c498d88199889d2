// Faults injected between the gateway and twssim: the connection lost between frames and in
// the middle of one while the framework thread waits in each kind of wait, construction
// failing after the handshake, floods of reports for request ids nobody holds, a framework
// thread that stops reading while ticks stream, and connectivity notices in mid-wait.
// Every wait must end well within its time-out, every later call fail at once, and a failed
// construction leave no thread or descriptor behind.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "gateways/ib/brokerlink/order_conversions.h"
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "gateways/ib/brokerlink/tests/relay.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::ConnectionError;
using velkor_trader::fmt;

// A limit order for the Hong Kong stock far under the market, so it rests.
velkor_trader::Order resting_order() {
  velkor_trader::Order o;
  o.security = hk_stock();
  o.order_type = OrderType::LIMIT;
  o.quantity = 1000;
  o.price = 1;
  return o;
}

// Cuts the simulator's stream inside a frame, which twssim itself never does (it drops a
// connection only between whole messages): the frame after the first one holding `marker`
// is passed half-way (its length and half its body), then the relay closes both sides.
class MidFrameCut {
 public:
  explicit MidFrameCut(std::string marker) : marker_(std::move(marker)) {}

  Relay::Verdict operator()(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      if (body_left_ == 0) {
        if (header_have_ == 0 && marker_seen_) cutting_ = true;
        length_ = (length_ << 8) | static_cast<unsigned char>(data[i]);
        if (++header_have_ < 4) continue;
        header_have_ = 0;
        body_left_ = length_;
        cut_left_ = length_ / 2;
        length_ = 0;
        frame_.clear();
        if (cutting_ && cut_left_ == 0) return {i + 1, true};
        continue;
      }
      if (cutting_ && cut_left_-- == 0) return {i, true};
      frame_.push_back(data[i]);
      if (--body_left_ == 0 && frame_.find(marker_) != std::string::npos) marker_seen_ = true;
    }
    return {size, false};
  }

 private:
  std::string marker_;
  std::uint32_t length_ = 0, body_left_ = 0, cut_left_ = 0;
  int header_have_ = 0;
  std::string frame_;
  bool marker_seen_ = false, cutting_ = false;
};

enum class Cut { BetweenFrames, MidFrame };
const char* name(Cut cut) {
  return cut == Cut::BetweenFrames ? "between frames" : "mid-frame";
}

constexpr const char* kMarker = "relay-cut-after-this";

// AddressSanitizer keeps freed memory in quarantine (up to 256 MB), and ThreadSanitizer's
// allocator and shadow memory grow with the addresses a run touches, so there the resident
// set grows with allocations and says nothing about what is kept; the leak checker and the
// plain builds cover those builds instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentSetTellsGrowth = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentSetTellsGrowth = false;
#else
constexpr bool kResidentSetTellsGrowth = true;
#endif
#else
constexpr bool kResidentSetTellsGrowth = true;
#endif

class FaultsTest : public GatewayTest {
 protected:
  static twssim::Scenario market() {
    twssim::Scenario s;
    s.replay_start = 1797903000;
    s.replay_speed = 60;
    return s;
  }

  // Arms the loss on `request`: twssim's own drop after withholding the answer, or a marker
  // before the answer that makes the relay cut the answer's first frame in half.
  void lose_connection_on(const std::string& request, Cut cut) {
    if (cut == Cut::BetweenFrames) {
      sim->add_rule(
          rule(fmt(R"({"on": ")", request, R"(", "answer": false, "drop": true})").c_str()));
    } else {
      sim->add_rule(rule(fmt(R"({"on": ")", request, R"(", "before": [{"error": {"id": -1,
          "code": 2107, "message": ")",
                             kMarker, R"("}}]})")
                             .c_str()));
    }
  }

  // A setup that reaches the simulator through a relay when the cut is mid-frame.
  BrokerLinkSetup setup_for(Cut cut) {
    auto setup = test_setup();
    if (cut == Cut::MidFrame) {
      relay = std::make_unique<Relay>(sim->port(), MidFrameCut(kMarker));
      setup.ib->set("port", relay->port());
    }
    return setup;
  }

  // Every later framework call fails at once rather than sitting out its wait.
  void expect_later_calls_fail_fast(BrokerLink& gw) {
    ASSERT_TRUE(console.wait_for("Connection to TWS closed"));
    const velkor_trader::Order o = resting_order();
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"gen_valid_id", [&] { gw.gen_valid_id(); }},
        {"place_order", [&] { gw.place_order(Live<Order>(o)); }},
        {"req_historical_bars",
         [&] { gw.req_historical_bars(hk_stock(), 10, "1Min", velkor_trader::now_local()); }},
    };
    for (const auto& [call, run] : calls) {
      const auto began = std::chrono::steady_clock::now();
      try {
        run();
        ADD_FAILURE() << call << " worked without a connection";
      } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("Not connected"), std::string::npos)
            << call << ": " << e.what();
      }
      EXPECT_LT(std::chrono::steady_clock::now() - began, 1s)
          << call << ": the waits are 2 s and more";
    }
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THROW(gw.get_broker_balance(), ConnectionError);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "get_broker_balance: a 2 s wait";
  }

  std::unique_ptr<Relay> relay;
};

// ---- the connection lost while the constructing thread waits ------------------------------

TEST_F(FaultsTest, LostDuringEachConstructionWaitFailsAtOnceAndLeavesNothingBehind) {
  start_sim(market());
  make({})->close();  // first-use allocations and threads of the process out of the way
  struct Case {
    const char* request;
    const char* waiting_for;
  };
  const Case cases[] = {
      {"reqContractDetails", "contract details of HK.01157"},
      {"reqMktData", "market data of HK.01157"},
      {"reqHistoricalData", "historical bars of HK.01157"},
      {"reqRealTimeBars", "realtime bars of HK.01157"},
  };
  for (const Cut cut : {Cut::BetweenFrames, Cut::MidFrame}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt(c.request, " ", name(cut)));
      sim->clear_rules();
      std::filesystem::remove_all(cache_dir);  // contract details come from TWS each time
      lose_connection_on(c.request, cut);
      wait_sim_idle();
      const int threads = thread_count(), fds = open_fd_count();
      auto setup = setup_for(cut);
      const auto began = std::chrono::steady_clock::now();
      try {
        make({hk_stock()}, {}, setup);
        ADD_FAILURE() << "constructed over a lost connection";
      } catch (const ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find(fmt(" lost while waiting for ", c.waiting_for)),
                  std::string::npos)
            << e.what();
      }
      EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "not the 5 s wait";
      if (relay) {
        EXPECT_TRUE(relay->closed_by_inspector()) << "the stream ended inside a frame";
      }
      relay.reset();
      wait_sim_idle();
      EXPECT_EQ(thread_count(), threads);
      EXPECT_EQ(open_fd_count(), fds);
    }
  }
}

TEST_F(FaultsTest, TwsClosingRightAfterTheHandshakeFailsConstructionCleanly) {
  start_sim(market());
  make({})->close();
  // The handshake is answered whole, then the connection closes before the first request.
  sim->add_rule(rule(R"({"on": "startApi", "drop": true})"));
  wait_sim_idle();
  const int threads = thread_count(), fds = open_fd_count();
  const auto began = std::chrono::steady_clock::now();
  try {
    make({hk_stock()});
    FAIL() << "constructed over a closed connection";
  } catch (const ConnectionError& e) {
    EXPECT_NE(std::string(e.what()).find("TWS"), std::string::npos) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_TRUE(console.wait_for("nextValidId=")) << "the handshake did complete";
  wait_sim_idle();
  EXPECT_TRUE(sim->clients().empty());
  EXPECT_EQ(thread_count(), threads);
  EXPECT_EQ(open_fd_count(), fds);
}

// ---- the connection lost while a framework call waits -----------------------------------

TEST_F(FaultsTest, LostDuringEachCallWaitEndsItAtOnceAndLaterCallsFailFast) {
  start_sim(market());
  struct Case {
    const char* request;
    std::function<void(BrokerLink&)> call;  // must end in a ConnectionError
  };
  const velkor_trader::Order resting = resting_order();
  const Case cases[] = {
      {"reqIds", [](BrokerLink& gw) { gw.gen_valid_id(); }},
      {"reqHistoricalData",
       [](BrokerLink& gw) {
         gw.req_historical_bars(hk_stock(), 10, "1Min", velkor_trader::now_local());
       }},
      {"placeOrder", [&](BrokerLink& gw) { gw.place_order(Live<Order>(resting)); }},
      {"reqAccountUpdates", [](BrokerLink& gw) { gw.get_broker_balance(); }},
  };
  for (const Cut cut : {Cut::BetweenFrames, Cut::MidFrame}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt(c.request, " ", name(cut)));
      sim->clear_rules();
      auto gw = make({hk_stock()}, {}, setup_for(cut));
      lose_connection_on(c.request, cut);
      const auto began = std::chrono::steady_clock::now();
      EXPECT_THROW(c.call(*gw), ConnectionError);
      EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "the waits are 2 s and more";
      if (relay) {
        EXPECT_TRUE(relay->closed_by_inspector());
      }
      expect_later_calls_fail_fast(*gw);
      gw.reset();
      relay.reset();
    }
  }
}

// A lost connection is reported as such, not as if the account wait had run out (empty, or
// "Timed out ... after 2s" though nothing waited), which a caller would read as a slow TWS.
TEST_F(FaultsTest, AccountCallsAfterALostConnectionSayNotConnected) {
  start_sim(market());
  auto gw = make({hk_stock()});
  sim->drop(sim->clients().at(0));
  ASSERT_TRUE(console.wait_for("Connection to TWS closed"));
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"get_broker_balance", [&] { gw->get_broker_balance(); }},
      {"get_all_broker_positions", [&] { gw->get_all_broker_positions(); }},
      {"get_broker_position", [&] { gw->get_broker_position(hk_stock(), Direction::LONG); }},
  };
  for (const auto& [call, run] : calls) {
    try {
      run();
      ADD_FAILURE() << call << " answered as if TWS were only slow";
    } catch (const ConnectionError& e) {
      EXPECT_NE(std::string(e.what()).find("lost"), std::string::npos) << call << ": " << e.what();
    } catch (const velkor_trader::TimeoutError& e) {
      ADD_FAILURE() << call << " reported a time-out: " << e.what();
    }
  }
}

TEST_F(FaultsTest, TwsRestartingTakesANewGatewayAndTheOldOneClosesQuietly) {
  start_sim(market());
  const int port = sim->port();
  const int threads = thread_count();
  auto old = make({hk_stock()});
  sim.reset();  // TWS goes away with its connection
  ASSERT_TRUE(console.wait_for("Connection to TWS closed"));
  EXPECT_THROW(old->gen_valid_id(), ConnectionError);

  // TWS back on the same port: the framework constructs a new gateway, which works while
  // the old one still exists; closing the old one then touches nothing of the new.
  twssim::ServerOptions options;
  options.port = port;
  options.scenario = market();
  sim = std::make_unique<twssim::Server>(std::move(options));
  sim->start();
  auto fresh = make({hk_stock()});
  EXPECT_TRUE(fresh->get_quote(hk_stock()).has_value());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(old->close());
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "nothing to wait for";
  old.reset();
  EXPECT_TRUE(fresh->api->isConnected());
  EXPECT_GT(fresh->gen_valid_id(), 1);
  fresh.reset();
  EXPECT_EQ(thread_count(), threads);
}

// ---- floods and a framework thread that does not read -----------------------------------

TEST_F(FaultsTest, FloodsForUnknownRequestIdsAreContainedAndMemoryStaysFlat) {
  start_sim(market());
  std::atomic<int> unknown_lines{0}, errors{0};
  auto setup = test_setup();
  setup.console = [&](std::string_view line) {
    if (line.find("matches no security") != std::string_view::npos) ++unknown_lines;
    if (line.find("ErrorCode:300") != std::string_view::npos) ++errors;
  };
  auto gw = make({hk_stock()}, {}, setup);
  const auto quote_before = gw->get_quote(hk_stock());
  const int client = sim->clients().at(0);
  constexpr int kIds = 10'000;
  // Ticks, sizes and error reports for ids no request holds, the flood twice over: a table
  // that kept every stray id would grow with the second flood as with the first.
  const auto flood = [&](int first_id) {
    const int want = errors + kIds;
    for (int i = 0; i < kIds; ++i) {
      const int id = first_id + i;
      sim->send(client, {{"tick_price", {{"reqId", id}, {"field", 1}, {"price", 6.5}}}});
      sim->send(client, {{"tick_size", {{"reqId", id}, {"field", 0}, {"size", 5}}}});
      sim->send(client, {{"error", {{"id", id}, {"code", 300}, {"message", "unknown id"}}}});
    }
    eventually([&] { return errors >= want; }, 120s);
    EXPECT_EQ(errors.load(), want) << "every report reached the gateway";
  };
  flood(500'000);
  const long rss_after_first = resident_kb();
  flood(600'000);
  const long rss_after_second = resident_kb();
  if (kResidentSetTellsGrowth) {
    EXPECT_LT(rss_after_second - rss_after_first, 4096) << "kB grown by the second flood";
  }
  // One line for the first few thousand stray ids, then silence.
  EXPECT_LE(unknown_lines.load(), 4096);
  EXPECT_GT(gw->gen_valid_id(), 1) << "requests still answered";
  const auto quote_after = gw->get_quote(hk_stock());
  ASSERT_TRUE(quote_after.has_value());
  EXPECT_EQ(quote_after->security, hk_stock()) << "stray ticks touched no quote";
  EXPECT_EQ(quote_before.has_value(), quote_after.has_value());
  std::printf("rss after first flood %ld kB, after second %ld kB, stray-id lines %d\n",
              rss_after_first, rss_after_second, unknown_lines.load());
}

TEST_F(FaultsTest, TicksStreamingFlatOutWhileTheFrameworkThreadSleepsKeepMemoryBounded) {
  // Ticks as fast as the client reads (twssim's pre-encoded blast, prices from 100 up) for
  // every subscription, on a clock 60 times the wall clock that also closes a minute bar
  // every second, while the framework thread reads nothing.
  start_sim(market());
  const std::vector<Security> securities{hk_stock(), fx_pair(), crypto_pair()};
  auto gw = make(securities);
  Json ids = Json::array();
  for (const auto& s : securities) ids.push_back(*gw->market_data().request_id(s));
  sim->send(sim->clients().at(0), {{"blast", {{"reqIds", ids}, {"count", 500'000'000}}}});
  std::this_thread::sleep_for(500ms);  // the stream is up to speed
  const long rss_start = resident_kb();
  std::this_thread::sleep_for(3s);
  const long rss_end = resident_kb();
  // The quote tables hold one record per security, the 5-second buffer empties at every
  // minute bar, and the loop reads the socket whatever the framework thread does.
  if (kResidentSetTellsGrowth) {
    EXPECT_LT(rss_end - rss_start, 16384) << "kB grown while nobody read";
  }
  bool blasted = false;
  for (const auto& s : securities) {
    const auto quote = gw->get_quote(s);
    blasted = blasted || (quote && quote->bid_price >= 100);
  }
  EXPECT_TRUE(blasted) << "the blast's ticks reached the quotes";
  {
    auto locked = gw->bars().locked();
    for (const auto& s : securities) {
      EXPECT_LE(locked->ib_bars.at("5Sec", s).size(), 12u) << s.code << ": at most one minute";
    }
  }
  std::printf("rss over 3 s of flat-out ticks: %ld kB -> %ld kB\n", rss_start, rss_end);
}

TEST_F(FaultsTest, ConnectivityNoticesInTheMiddleOfAWaitAreNotFatal) {
  start_sim(market());
  // TWS reports its own connection to the servers lost and back while contract details,
  // then market data, are on their way.
  for (const char* request : {"reqContractDetails", "reqMktData"}) {
    sim->add_rule(rule(fmt(R"({"on": ")", request, R"(", "before": [
        {"error": {"id": -1, "code": 1100, "message": "Connectivity between IB and TWS has been lost."}},
        {"error": {"id": -1, "code": 2103, "message": "Market data farm connection is broken:hkfarm"}},
        {"error": {"id": -1, "code": 1102, "message": "Connectivity between IB and TWS has been restored - data maintained."}},
        {"error": {"id": -1, "code": 2104, "message": "Market data farm connection is OK:hkfarm"}}]})")
                           .c_str()));
  }
  auto gw = make({hk_stock()});
  EXPECT_EQ(console.matching("ErrorCode:1100").size(), 2u);
  EXPECT_EQ(console.matching("ErrorCode:1102").size(), 2u);
  EXPECT_FALSE(console.matching("Obtained contract for HK.01157").empty());
  EXPECT_FALSE(console.matching("Subscribed market data for HK.01157").empty());
  EXPECT_TRUE(gw->api->isConnected());
}

// ---- inputs the handler fuzzer found faults with ------------------------------------------

// A bar time past the microsecond clock's range (±292,000 years) would be a signed
// overflow, and the bar would join the buffer with a wrapped time.
TEST_F(FaultsTest, RealtimeBarTimesBeyondTheClockAreRefused) {
  start_sim(market());
  // One scripted bar ends the subscription's wait; no other bar comes, so the buffer holds
  // still while the handler is called from here.
  sim->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false, "send": [{"realtime_bar":
      {"time": 1797903005, "open": 6.5, "high": 6.5, "low": 6.5, "close": 6.5, "volume": 100,
       "wap": 6.5, "count": 3}}]})"));
  auto gw = make({hk_stock()});
  const long reqId = *gw->bars().stream_id(gw->bars().bar_interval(), hk_stock());
  const auto buffered = [&] {
    auto locked = gw->bars().locked();
    return locked->ib_bars.at("5Sec", hk_stock()).size();
  };
  const std::size_t before = buffered();
  for (const long time : {1797903147483647L, -1797903147483647L, INT64_MAX, INT64_MIN}) {
    EXPECT_THROW(gw->api->realtimeBar(reqId, time, 6.5, 6.5, 6.5, 6.5, tws::Decimal::from_int(1),
                                      tws::Decimal::from_int(1), 1),
                 velkor_trader::ValueError)
        << time;
    EXPECT_EQ(buffered(), before) << time;
  }
}

// A status report whose status text is none of TWS's is refused whole: it must not leave
// the order half updated, nor file a permanent id that a later deal would name.
TEST_F(FaultsTest, ARefusedStatusReportLeavesTheOrderAndItsDealsConsistent) {
  start_sim(market());
  auto gw = make({hk_stock()});
  const velkor_trader::Order resting = resting_order();
  Live<Order> record(resting);
  const std::string orderid = gw->place_order(record);
  const long reqId = *gw->get_order_reqId_from_orderid(orderid);
  // A report on an order nobody placed, sent after the simulator's own reports on this one,
  // marks when the loop has applied them all.
  const int client = sim->clients().at(0);
  sim->send(client,
            {{"order_status", {{"orderId", 9999}, {"status", "Submitted"}, {"permId", 5}}}});
  ASSERT_TRUE(console.wait_for("no local order yet for permId=5 orderId=9999"));
  const Order before = record.get();
  sim->send(client, {{"order_status",
                      {{"orderId", reqId},
                       {"status", "Finished"},
                       {"filled", 200},
                       {"remaining", 800},
                       {"avgFillPrice", 6.5},
                       {"permId", 1}}}});
  sim->send(client, {{"execution",
                      {{"orderId", reqId},
                       {"execId", "0000e1a7.00000001.01.01"},
                       {"shares", 200},
                       {"price", 6.5},
                       {"permId", 1}}}});
  for (int i = 0; i < 200 && !gw->deals.contains("0000e1a7.00000001.01.01"); ++i)
    std::this_thread::sleep_for(5ms);
  const Order after = record.get();
  EXPECT_EQ(after, before) << "a refused report changed nothing";
  // The loop reports the refusal on the gateway's console, not past it on standard output.
  EXPECT_TRUE(console.wait_for(
      "[tws] exception in callback: orderStatus: IB Order status Finished can not be recognized."));
  if (const auto deal = gw->deals.try_get("0000e1a7.00000001.01.01")) {
    EXPECT_TRUE(gw->orders.contains(deal->orderid))
        << "deal names order " << deal->orderid << ", which the order table does not hold";
  }
}

// A balance request's download repeats every position; added to the position list an
// earlier caller holds, it would leave each position in it twice, the older record first.
TEST_F(FaultsTest, APositionListHoldsOneRecordPerSecurity) {
  start_sim(market());
  auto gw = make({hk_stock()});
  velkor_trader::Order buy;
  buy.security = hk_stock();
  buy.order_type = OrderType::MARKET;
  buy.quantity = 200;
  Live<Order> record(buy);
  gw->place_order(record);
  for (int i = 0; i < 200 && record.get().status != VKOrderStatus::FILLED; ++i)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(record.get().status, VKOrderStatus::FILLED);
  const auto positions = gw->get_all_broker_positions();
  ASSERT_TRUE(positions.has_value());
  const auto records_of_hk = [&] {
    return positions->read([](const std::vector<PositionData>& all) {
      return std::count_if(all.begin(), all.end(),
                           [](const PositionData& p) { return p.security == hk_stock(); });
    });
  };
  ASSERT_EQ(records_of_hk(), 1);
  ASSERT_TRUE(gw->get_broker_balance().has_value());
  EXPECT_EQ(records_of_hk(), 1) << "the balance request's download added to the position list";
}

}  // namespace
}  // namespace brokerlink::testing
