// Reconnection (reconnect = true) against twssim's nightly reset and its blips: the gateway
// reconnects, restores its subscriptions under new ids, refills the bars of the outage from
// history, turns fills made meanwhile into one deal each, and fails framework calls at once
// while it is away. Backoff and waits are shortened; the simulator's clock runs at 60x, so a
// minute bar closes every second.
#include <algorithm>
#include <set>
#include <thread>

#include "gateways/ib/brokerlink/order_conversions.h"
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "sim/core.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::ConnectionError;
using velkor_trader::fmt;
using velkor_trader::Offset;

Live<Order> limit_order(const Security& security, Direction direction, double quantity,
                        double price) {
  Order o;
  o.security = security;
  o.direction = direction;
  o.offset = Offset::OPEN;
  o.order_type = OrderType::LIMIT;
  o.quantity = quantity;
  o.price = price;
  return Live<Order>(o);
}

twssim::Reset reset_of(std::chrono::milliseconds down, std::chrono::milliseconds in_use) {
  twssim::Reset r;
  r.down = down;
  r.in_use = in_use;
  return r;
}

class ReconnectTest : public GatewayTest {
 protected:
  BrokerLinkSetup reconnecting(bool on = true) {
    auto setup = test_setup();
    setup.ib->set("reconnect", on);
    setup.timeouts.reconnect_backoff = {50ms, 100ms, 200ms};
    return setup;
  }
  std::unique_ptr<BrokerLink> make_reconnecting(std::vector<Security> securities, bool on = true) {
    return make(std::move(securities), {}, reconnecting(on));
  }
  std::vector<Bar> minute_bars(BrokerLink& gw, const Security& s) {
    auto locked = gw.bars().locked();
    return locked->ib_bars.at(locked->bar_interval, s);
  }
  // Every finished bar one minute after the one before: none twice, none skipped.
  static void expect_contiguous(const std::vector<Bar>& bars) {
    ASSERT_FALSE(bars.empty());
    for (std::size_t i = 1; i < bars.size(); ++i) {
      EXPECT_EQ(bars[i].datetime - bars[i - 1].datetime, std::chrono::minutes(1))
          << "between " << velkor_trader::to_string(bars[i - 1].datetime) << " and "
          << velkor_trader::to_string(bars[i].datetime);
    }
  }
  // Every id the gateway sent, across every connection it made.
  std::vector<long> sent_ids() const {
    std::vector<long> ids;
    for (const char* msg : {"reqContractDetails", "reqMktData", "reqRealTimeBars",
                            "reqHistoricalData", "reqExecutions"})
      for (const auto& m : recorded(msg)) ids.push_back(m["reqId"].get<long>());
    for (const auto& m : recorded("placeOrder")) ids.push_back(m["orderId"].get<long>());
    return ids;
  }
  // Crosses every resting order of client 1 at the simulator, as the market would.
  void fill_resting_orders(long order_id) {
    sim->call([&](twssim::Core& core) {
      const twssim::OrderState* s = core.orders.find(1, static_cast<int>(order_id));
      ASSERT_NE(s, nullptr);
      auto quote = core.quote(*s->ticket.instrument);
      quote.ask = s->ticket.limit_price;
      quote.bid = s->ticket.limit_price - 0.01;
      std::vector<twssim::OrderEvent> events;
      core.orders.on_quote(*s->ticket.instrument, quote, core.now_seconds(), events);
      core.route(events);
    });
  }
};

TEST_F(ReconnectTest, AcrossAResetEverythingIsRestoredAndEachMissedFillIsOneDeal) {
  start_sim(replayed_market());
  const Security s = hk_stock();
  auto gw = make_reconnecting({s});
  ASSERT_TRUE(eventually([&] { return gw->get_quote(s).has_value(); }));
  ASSERT_TRUE(eventually([&] { return minute_bars(*gw, s).size() >= 62; }));
  const double bid = gw->get_quote(s)->bid_price;
  auto resting = limit_order(s, Direction::LONG, 200, bid * 0.8);
  const std::string orderid = gw->place_order(resting);
  const long order_id = recorded("placeOrder").back()["orderId"].get<long>();
  EXPECT_EQ(resting.get().status, VKOrderStatus::SUBMITTED);

  sim->reset(reset_of(600ms, 300ms));
  ASSERT_TRUE(console.wait_for("TWS connection lost at"));
  // The loss is stamped with the local time of day, to the second.
  const std::string lost = console.matching("TWS connection lost at").at(0);
  const std::size_t at = lost.find("TWS connection lost at ");
  ASSERT_NE(at, std::string::npos) << lost;
  const std::string stamp =
      lost.substr(at + std::string_view("TWS connection lost at ").size(), 10);
  EXPECT_TRUE(fits_form(stamp, "dd:dd:dd (")) << lost;
  EXPECT_LE(stamp.substr(0, 2), "23") << lost;
  EXPECT_LE(stamp.substr(3, 2), "59") << lost;
  EXPECT_LE(stamp.substr(6, 2), "59") << lost;
  // Away: calls fail at once naming the outage; the last quote and bars stay readable.
  EXPECT_TRUE(gw->connection_lost().has_value());
  try {
    gw->place_order(limit_order(s, Direction::LONG, 200, bid * 0.8));
    ADD_FAILURE() << "placed while disconnected";
  } catch (const ConnectionError& e) {
    EXPECT_NE(std::string(e.what()).find("; reconnecting, attempt "), std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).rfind("TWS connection lost at ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(gw->get_quote(s).has_value());
  EXPECT_FALSE(gw->get_recent_bars(s).empty());
  fill_resting_orders(order_id);  // the broker fills it while nobody is connected
  const auto before = minute_bars(*gw, s).back().datetime;

  ASSERT_TRUE(console.wait_for("Reconciled ", 15s));
  EXPECT_FALSE(console.matching("Reconnected to TWS at").empty());
  EXPECT_EQ(console.matching("Resubscribed 1 securities").size(), 1u);
  EXPECT_EQ(console.matching("Reconciled 1 executions and 1 orders").size(), 1u)
      << console.matching("Reconciled").front();
  EXPECT_FALSE(gw->connection_lost().has_value());

  // The fill: one deal, the order filled.
  EXPECT_TRUE(eventually([&] { return resting.get().status == VKOrderStatus::FILLED; }));
  ASSERT_EQ(gw->deals.size(), 1u);
  EXPECT_EQ(gw->deals.try_get(gw->deals.keys().front())->orderid, orderid);
  EXPECT_EQ(resting.get().filled_quantity, 200);

  // Quotes flow under a new id; bars continue, the outage refilled, no stamp twice or missing.
  EXPECT_TRUE(sim->wait_recorded("reqMktData", 2, 2s));
  EXPECT_TRUE(sim->wait_recorded("reqRealTimeBars", 2, 2s));
  const auto quote_before = gw->get_quote(s);
  EXPECT_TRUE(eventually([&] { return gw->get_quote(s) != quote_before; }));  // ticks flow
  ASSERT_TRUE(eventually([&] { return minute_bars(*gw, s).back().datetime > before + 5min; }));
  expect_contiguous(minute_bars(*gw, s));

  // The id sequence never repeats, across both connections.
  auto ids = sent_ids();
  const std::set<long> distinct(ids.begin(), ids.end());
  EXPECT_EQ(distinct.size(), ids.size());
  // A second reconciliation would find the fill known: still one deal.
  EXPECT_EQ(gw->deals.size(), 1u);
}

// Orders that fill while nobody is connected come back through the completed orders and
// the executions: booked as if their reports had come live, a coin's fraction exact and
// each order's average price that of its fill.
TEST_F(ReconnectTest, OrdersFilledDuringAnOutageAreBookedExactly) {
  start_sim(replayed_market());
  auto gw = make_reconnecting({hk_stock(), crypto_pair()});
  struct Row {
    Security security;
    double quantity;
    const char* filled;
    Live<Order> order = Live<Order>(Order{});
    long order_id = 0;
  };
  Row rows[] = {{crypto_pair(), 0.25, "0.25"}, {hk_stock(), 200, "200"}};
  for (auto& row : rows) {
    ASSERT_TRUE(eventually([&] { return gw->get_quote(row.security).has_value(); }));
    const double bid = gw->get_quote(row.security)->bid_price;
    row.order = limit_order(row.security, Direction::LONG, row.quantity, bid * 0.8);
    gw->place_order(row.order);
    row.order_id = recorded("placeOrder").back()["orderId"].get<long>();
  }
  sim->reset(reset_of(300ms, 100ms));
  ASSERT_TRUE(console.wait_for("TWS connection lost at"));
  for (const auto& row : rows) fill_resting_orders(row.order_id);
  ASSERT_TRUE(console.wait_for("Reconciled ", 15s));

  ASSERT_TRUE(eventually([&] { return gw->deals.size() == 2; }));
  for (auto& row : rows) {
    SCOPED_TRACE(row.security.code);
    const Order o = row.order.get();
    EXPECT_EQ(o.status, VKOrderStatus::FILLED);
    EXPECT_EQ(o.filled_quantity.to_string(), row.filled);
    std::optional<Deal> deal;
    for (const auto& key : gw->deals.keys()) {
      if (auto d = gw->deals.try_get(key); d && d->orderid == o.orderid) deal = d;
    }
    ASSERT_TRUE(deal);
    EXPECT_EQ(deal->filled_quantity.to_string(), row.filled);
    EXPECT_GT(o.filled_avg_price, 0);
    EXPECT_EQ(o.filled_avg_price, deal->filled_avg_price);
    ASSERT_TRUE(eventually([&] {
      const auto p = gw->get_broker_position(row.security, Direction::LONG);
      return p && p->quantity.to_string() == row.filled;
    }));
  }
}

// Reconciliation asks for the executions from the newest one seen before the connection
// was lost: live ones count (they carry request id -1), one that the next connection
// reports before reconciliation asks does not. The one asked from comes again: still one deal.
TEST_F(ReconnectTest, ReconciliationAsksFromTheNewestExecutionSeenBeforeTheLoss) {
  start_sim(replayed_market());
  const Security s = hk_stock();
  auto gw = make_reconnecting({s});
  ASSERT_TRUE(eventually([&] { return gw->get_quote(s).has_value(); }));
  auto filled = limit_order(s, Direction::LONG, 200, 0);
  filled.update([](Order& o) {
    o.order_type = OrderType::MARKET;
    return 0;
  });
  gw->place_order(filled);
  ASSERT_TRUE(eventually([&] { return gw->deals.size() == 1; }));
  const Deal deal = *gw->deals.try_get(gw->deals.keys().front());
  // An execution on the next connection, while it resubscribes, later than any seen.
  sim->add_rule(rule(R"({"on": "reqMktData", "times": 1, "send": [
      {"execution": {"orderId": 9999, "execId": "later.01", "shares": 1,
                     "time": "20991231 10:00:00 Asia/Hong_Kong"}}]})"));

  sim->reset(reset_of(200ms, 100ms));
  ASSERT_TRUE(console.wait_for("Reconciled ", 15s));
  const auto asked = recorded("reqExecutions");
  ASSERT_EQ(asked.size(), 1u);
  const std::string since = asked.back()["filter"]["time"].get<std::string>();
  ASSERT_FALSE(since.empty()) << "asked for the whole day";
  EXPECT_EQ(velkor_trader::try_parsing_datetime(since), deal.updated_time) << since;
  EXPECT_EQ(gw->deals.size(), 1u);
  EXPECT_EQ(console.matching("Reconciled 0 executions").size(), 1u);
}

TEST_F(ReconnectTest, ClientIdInUseAfterARestartIsRetriedUntilTWSTakesIt) {
  start_sim(replayed_market());
  auto gw = make_reconnecting({hk_stock()});
  sim->reset(reset_of(100ms, 800ms));
  ASSERT_TRUE(console.wait_for("Reconciled ", 15s));
  EXPECT_FALSE(console.matching("still in use (326)").empty());
  EXPECT_GE(console.matching("Reconnecting to TWS at").size(), 2u);
  EXPECT_FALSE(gw->connection_lost().has_value());
  const auto q = gw->get_quote(hk_stock());
  EXPECT_TRUE(eventually([&] { return gw->get_quote(hk_stock()) != q; }));  // ticks flow
}

TEST_F(ReconnectTest, DataLostNoticeResubscribesAndDataKeptOnlyPrints) {
  start_sim(replayed_market());
  const Security s = hk_stock();
  auto gw = make_reconnecting({s});
  sim->blip({.kind = "1102", .pause = 100ms});
  ASSERT_TRUE(console.wait_for("(1102)"));
  EXPECT_TRUE(console.matching("Resubscribed").empty());

  sim->blip({.kind = "1101", .pause = 200ms});
  ASSERT_TRUE(console.wait_for("(1100)"));
  ASSERT_TRUE(console.wait_for("Resubscribed 1 securities"));
  EXPECT_TRUE(sim->wait_recorded("reqMktData", 2, 2s));
  EXPECT_TRUE(sim->wait_recorded("reqRealTimeBars", 2, 2s));
  const auto q = gw->get_quote(s);
  EXPECT_TRUE(eventually([&] { return gw->get_quote(s) != q; }));  // ticks flow
  const auto before = minute_bars(*gw, s).back().datetime;
  ASSERT_TRUE(eventually([&] { return minute_bars(*gw, s).back().datetime > before + 3min; }));
  expect_contiguous(minute_bars(*gw, s));
}

// Resubscription runs the start-up pass: every answer is waited for and reported, a refusal
// by its reason, not as a raw error line only.
TEST_F(ReconnectTest, ResubscriptionReportsEachAnswerAndEachRefusal) {
  start_sim(replayed_market());
  const Security s = hk_stock();
  auto gw = make_reconnecting({s});
  sim->add_rule(rule(R"({"on": "reqMktData", "answer": false, "send": [{"error":
                           {"code": 354, "message": "Requested market data is not subscribed"}}]})"));
  sim->blip({.kind = "1101", .pause = 100ms});
  ASSERT_TRUE(console.wait_for("Resubscribed 1 securities"));
  const long quotes = recorded("reqMktData").back()["reqId"].get<long>();
  const long stream = recorded("reqRealTimeBars").back()["reqId"].get<long>();
  EXPECT_EQ(console
                .matching(fmt("[", quotes,
                              "]WARNING: TWS refused market data for HK.01157 "
                              "(error 354: Requested market data is not subscribed)"))
                .size(),
            1u);
  EXPECT_EQ(console.matching(fmt("[", stream, "]Subscribed realtime bars for HK.01157")).size(),
            1u);
  EXPECT_EQ(recorded("reqHistoricalData").size(), 2u) << "the bars of the gap are refilled";
}

// Seen on a Sunday: every connection's own farm-OK notices re-asked quiet streams and left
// the old ones open. Only an OK after a break of that farm arms the check; a closed market
// (New York at 20:30 here) is quiet, not dead; a refused stream is gone at TWS, so it is
// neither asked again nor cancelled; a replaced stream is cancelled first.
TEST_F(ReconnectTest, OnlyAFarmThatBrokeReasksAndOnlyOpenMarketsDeadFeeds) {
  start_sim(replayed_market());
  for (const char* symbol : {"1157", "AAPL"}) {
    sim->add_rule(rule(fmt(R"({"on": "reqRealTimeBars", "answer": false,
                               "match": {"contract": {"symbol": ")",
                           symbol, R"("}}})")
                           .c_str()));
  }
  sim->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false,
                         "match": {"contract": {"symbol": "BTC"}},
                         "send": [{"error": {"code": 420, "message": "Invalid Real-time Query"}}]})"));
  auto setup = reconnecting();
  setup.timeouts.farm_resume = 100ms;
  setup.timeouts.ib_wait = 300ms;
  auto gw = make({hk_stock(), us_stock(), crypto_pair()}, {}, std::move(setup));
  const auto streams = recorded("reqRealTimeBars");
  ASSERT_EQ(streams.size(), 3u);
  const long hk = streams[0]["reqId"].get<long>(), btc = streams[2]["reqId"].get<long>();
  EXPECT_FALSE(gw->bars().stream_id(gw->bars().bar_interval(), crypto_pair()).has_value())
      << "a refused stream keeps no id";
  ASSERT_FALSE(console.matching("ErrorCode:2104").empty()) << "the connection's own OK came";
  std::this_thread::sleep_for(3 * 100ms);  // the check's own (shortened) wait, thrice over
  EXPECT_TRUE(console.matching("did not resume").empty());

  const int client = sim->clients().at(0);
  for (const auto& [code, text] : {std::pair{2103, "Market data farm connection is broken:hfarm"},
                                   std::pair{2104, "Market data farm connection is OK:hfarm"}}) {
    sim->send(client, {{"error", {{"id", -1}, {"code", code}, {"message", text}}}});
  }
  ASSERT_TRUE(console.wait_for("Realtime bars of 1 securities did not resume"));
  ASSERT_TRUE(console.wait_for("Resubscribed 1 securities"));
  const auto after = recorded("reqRealTimeBars");
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[3]["contract"]["symbol"], "1157");
  // The replaced stream is cancelled before its successor is asked for.
  const auto all = sim->recorded();
  const auto at = [&](const char* msg, long id) {
    return std::find_if(all.begin(), all.end(), [&](const Json& m) {
      return m.value("msg", "") == msg && m.value("reqId", 0L) == id;
    });
  };
  ASSERT_NE(at("cancelRealTimeBars", hk), all.end());
  EXPECT_LT(at("cancelRealTimeBars", hk), at("reqRealTimeBars", after[3]["reqId"].get<long>()));
  gw->close();
  // The simulator records the cancels close() sent on its own thread: wait for them.
  EXPECT_TRUE(sim->wait_recorded("cancelRealTimeBars", 3, 5s));
  const auto cancels = recorded("cancelRealTimeBars");
  EXPECT_TRUE(std::none_of(cancels.begin(), cancels.end(), [&](const Json& m) {
    return m.value("reqId", 0L) == btc;
  })) << "a refused stream is not cancelled";
  EXPECT_EQ(cancels.size(), 3u) << "the first HK stream, then HK and AAPL";
}

TEST_F(ReconnectTest, BarsDeadAfterAFarmBlipAreAskedAgain) {
  start_sim(replayed_market());
  const Security s = hk_stock();
  auto setup = reconnecting();
  setup.timeouts.farm_resume = 500ms;
  auto gw = make({s}, {}, std::move(setup));
  sim->blip({.kind = "farm", .pause = 200ms});
  ASSERT_TRUE(console.wait_for("Realtime bars of 1 securities did not resume"));
  ASSERT_TRUE(console.wait_for("Resubscribed 1 securities"));
  EXPECT_TRUE(sim->wait_recorded("reqRealTimeBars", 2, 2s));
  EXPECT_EQ(recorded("reqMktData").size(), 1u) << "the quotes kept flowing: only bars again";
  const auto before = minute_bars(*gw, s).back().datetime;
  ASSERT_TRUE(eventually([&] { return minute_bars(*gw, s).back().datetime > before + 3min; }));
  expect_contiguous(minute_bars(*gw, s));
}

TEST_F(ReconnectTest, FarmBlipWithBarsResumingResubscribesNothing) {
  start_sim(replayed_market());
  auto setup = reconnecting();
  setup.timeouts.farm_resume = 300ms;
  auto gw = make({hk_stock()}, {}, std::move(setup));
  sim->blip({.kind = "farm", .pause = 100ms, .bars_resume = true});
  ASSERT_TRUE(sim->wait_recorded("reqRealTimeBars", 1, 1s));
  const auto bars = minute_bars(*gw, hk_stock()).size();
  ASSERT_TRUE(eventually([&] { return minute_bars(*gw, hk_stock()).size() > bars + 2; }));
  EXPECT_TRUE(console.matching("did not resume").empty());
  EXPECT_EQ(recorded("reqRealTimeBars").size(), 1u);
}

TEST_F(ReconnectTest, CloseDuringAnOutageReturnsAtOnce) {
  start_sim(replayed_market());
  auto setup = reconnecting();
  setup.timeouts.reconnect_backoff = {20s};
  auto gw = make({hk_stock()}, {}, std::move(setup));
  sim->reset(reset_of(20s, 0ms));
  ASSERT_TRUE(console.wait_for("TWS connection lost at"));
  const auto start = std::chrono::steady_clock::now();
  gw->close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "not the 20 s backoff";
  EXPECT_FALSE(gw->connection_lost().has_value());
}

TEST_F(ReconnectTest, WithoutTheKeyALostConnectionStaysLost) {
  start_sim(replayed_market());
  auto gw = make_reconnecting({hk_stock()}, false);
  EXPECT_FALSE(gw->reconnects());
  sim->reset(reset_of(50ms, 0ms));
  ASSERT_TRUE(eventually([&] { return gw->connection_lost().has_value(); }));
  EXPECT_EQ(*gw->connection_lost(),
            "Connection to TWS at 127.0.0.1:" + std::to_string(sim->port()) + " lost");
  EXPECT_THROW(gw->place_order(limit_order(hk_stock(), Direction::LONG, 200, 1)), ConnectionError);
  // The simulator takes connections again; nobody comes.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(sim->clients().empty());
  EXPECT_TRUE(console.matching("Reconnecting").empty());
}

// A week-long run stays flat: finished bars are kept to a bound of at least num_of_min_bar
// and a day of the time step, which the named option max_bars can raise.
TEST_F(ReconnectTest, FinishedBarsAreKeptToABound) {
  start_sim(replayed_market());
  const Security s = hk_stock();
  {
    Options options;
    options.set("max_bars", std::int64_t{3000});
    EXPECT_EQ(make({s}, options)->bars().max_bars(), 3000);
  }
  Options options;
  options.set("num_of_min_bar", std::int64_t{100});
  auto gw = make({s}, options);
  ASSERT_EQ(gw->bars().max_bars(), 24 * 60);  // a day of 1-minute bars
  auto locked = gw->bars().locked();
  auto& finished = locked->ib_bars.at(locked->bar_interval, s);
  finished.clear();
  locked->bar_seams.clear();
  const auto start = velkor_trader::make_datetime(2026, 12, 21, 9, 30);
  std::size_t most = 0;
  for (int n = 1; n <= 7 * 24 * 60; ++n) {  // a week of minute bars
    const Bar bar{.datetime = start + std::chrono::minutes(n), .security = s, .close = 1.0 * n};
    locked->place_live_bar(s, finished, bar, std::span<const Bar>(&bar, 1), true);
    most = std::max(most, finished.size());
  }
  EXPECT_LE(most, static_cast<std::size_t>(locked->max_bars) * 5 / 4 + 1);
  ASSERT_GE(finished.size(), static_cast<std::size_t>(locked->max_bars));
  EXPECT_EQ(finished.back().datetime, start + std::chrono::minutes(7 * 24 * 60));
  expect_contiguous(finished);
}

}  // namespace
}  // namespace brokerlink::testing
