// Sizes by instrument kind, through the simulator's socket and the real callback thread: a
// coin's sizes (book volumes, bar volumes, fills, deals, positions) keep their fractions
// exactly; every other instrument's are whole numbers, the fraction dropped. Each scripted
// sequence ends with an error line: once the console shows it, every message before it has
// been handled (and the console's lock orders those writes before the test's reads).
#include <thread>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/order_conversions.h"
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::fmt;
using velkor_trader::Quantity;
using velkor_trader::ValueError;

Quantity q(const char* text) {
  return Quantity::parse(text);
}

Live<Order> market_order(const Security& s, Direction d, double quantity) {
  Order o;
  o.security = s;
  o.direction = d;
  o.offset = velkor_trader::Offset::OPEN;
  o.order_type = OrderType::MARKET;
  o.quantity = quantity;
  return Live<Order>(o);
}

// One row per instrument kind and size: what TWS sends, and what the gateway keeps.
struct SizeCase {
  const char* name;
  Security security;
  double sent;  // as the simulator writes it: the shortest decimal of this double
  Quantity kept;
};

const SizeCase kSizeCases[] = {
    {"crypto fraction", crypto_pair(), 0.3, q("0.3")},
    {"crypto small fraction", crypto_pair(), 0.00012345, q("0.00012345")},
    {"crypto whole", crypto_pair(), 2, 2},
    {"stock fraction truncated", us_stock(), 2.7, 2},
    {"stock fraction below one", us_stock(), 0.5, 0},
    {"forex whole", fx_pair(), 25000, 25000},
    {"crypto zero", crypto_pair(), 0, 0},
    {"stock zero", us_stock(), 0, 0},
};

class SizesTest : public GatewayTest {
 protected:
  // Ends a scripted sequence and waits until the gateway has handled all of it.
  void mark_end() {
    const std::string marker = fmt("end of sizes ", ++sequences_);
    sim->send(sim->clients().at(0), {{"error", {{"id", -1}, {"code", 2104}, {"message", marker}}}});
    ASSERT_TRUE(console.wait_for(fmt("ErrorMsg:", marker, " ")));
  }
  int sequences_ = 0;
};

TEST(FractionalSizes, ByCryptoExchangeOrContractDetailsBelowOne) {
  const auto details = [](const char* min_size, const char* increment) {
    tws::ContractDetails d;
    if (*min_size) d.minSize = tws::Decimal::parse(min_size);
    if (*increment) d.sizeIncrement = tws::Decimal::parse(increment);
    return d;
  };
  struct Case {
    const char* name;
    Security security;
    std::optional<tws::ContractDetails> details;
    bool fractional;
  };
  const Case cases[] = {
      {"a crypto pair without details", crypto_pair(), std::nullopt, true},
      {"a crypto pair whose details say whole", crypto_pair(), details("1", "1"), true},
      {"a Stock on the crypto exchange", velkor_trader::Stock("BTC.USD", Exchange::CRYPTO),
       std::nullopt, true},
      {"a stock without details", us_stock(), std::nullopt, false},
      {"a stock in whole shares", us_stock(), details("1", "1"), false},
      {"a board lot of 200", hk_stock(), details("200", "200"), false},
      {"a stock in fractional shares", us_stock(), details("0.0001", "0.0001"), true},
      {"a minimum size below 1 alone", us_stock(), details("0.5", "1"), true},
      {"a size step below 1 alone", fx_pair(), details("1", "0.01"), true},
      {"sizes that are unset", us_stock(), details("", ""), false},
      {"a size step of zero", us_stock(), details("1", "0"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fractional_sizes(c.security, c.details ? &*c.details : nullptr), c.fractional)
        << c.name;
  }
}

// Book volumes: a coin quoted at 0.3 x 65000 / 0.05 x 65000.25 publishes its book; a stock's
// fractions truncate, so a side below 1 holds its book back, as does a size of zero.
TEST_F(SizesTest, TickSizesKeepACoinsFractionsAndTruncateEveryOtherKind) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "reqMktData", "answer": false})"));
  auto setup = test_setup();
  setup.timeouts.ib_wait = 200ms;  // no stream answers the subscription pass
  setup.timeouts.quote_wait = 50ms;
  auto gw = make({crypto_pair(), us_stock(), fx_pair()}, {}, std::move(setup));
  for (const auto& c : kSizeCases) {
    SCOPED_TRACE(c.name);
    const long id = *gw->market_data().request_id(c.security);
    for (const auto& [field, price] : {std::pair{1, 100.0}, std::pair{2, 100.25}}) {
      sim->send(sim->clients().at(0),
                {{"tick_price", {{"reqId", id}, {"field", field}, {"price", price}}}});
    }
    sim->send(sim->clients().at(0),
              {{"tick_size", {{"reqId", id}, {"field", 0}, {"size", c.sent}}}});  // BID_SIZE
    sim->send(sim->clients().at(0),
              {{"tick_size", {{"reqId", id}, {"field", 3}, {"size", 0.05}}}});  // ASK_SIZE
    mark_end();
    const OrderBook stored = *gw->market_data().stored_orderbook(c.security);
    EXPECT_EQ(stored.bid_volume_1, c.kept);
    EXPECT_EQ(stored.ask_volume_1, c.security == crypto_pair() ? q("0.05") : 0);
    const bool publishable = stored.bid_volume_1 != 0 && stored.ask_volume_1 != 0;
    const auto published = gw->get_orderbook(c.security);
    if (publishable) {
      ASSERT_TRUE(published);
      EXPECT_EQ(*published, stored);
      EXPECT_NE(to_string(*published).find(fmt("bid_volume_1=", c.kept, ", ask_volume_1=0.05)")),
                std::string::npos)
          << to_string(*published);
    }
    // An absent size is 0 for every kind.
    EXPECT_EQ(gw->contracts().kept_size(c.security, tws::UNSET_DECIMAL), 0);
  }
  EXPECT_TRUE(gw->get_orderbook(crypto_pair())) << "the coin's book is published";
  EXPECT_FALSE(gw->get_orderbook(us_stock())) << "0.05 shares truncate to 0";
}

// Bar volumes: 5-second and historical bars keep a coin's volume exactly and sum it as a
// decimal; a stock's volume drops its fraction.
TEST_F(SizesTest, BarVolumesKeepACoinsFractionsAndTruncateEveryOtherKind) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false})"));
  sim->add_rule(rule(R"({"on": "reqHistoricalData", "answer": false})"));
  auto setup = test_setup();
  setup.timeouts.ib_wait = 200ms;
  auto gw = make({crypto_pair(), us_stock(), fx_pair()}, {}, std::move(setup));
  for (const auto& c : kSizeCases) {
    SCOPED_TRACE(c.name);
    const Security& s = c.security;
    const long stream =
        gw->bars().req_realtime_bars(generate_ib_contract(s), s, gw->bars().bar_interval());
    const long history = gw->bars().req_hist_bars(generate_ib_contract(s), s,
                                                  gw->bars().bar_interval(), 2, /*update=*/true);
    {
      auto locked = gw->bars().locked();
      locked->ib_bars.at("5Sec", s).clear();
      locked->ib_bars_num.at("5Sec", s) = 0;
    }
    // Off every minute boundary, so the bars stay in the 5-second buffer.
    for (long t : {1798000002L, 1798000007L}) {
      sim->send(
          sim->clients().at(0),
          {{"realtime_bar", {{"reqId", stream}, {"time", t}, {"open", 1}, {"volume", c.sent}}}});
    }
    sim->send(sim->clients().at(0),
              {{"historical_bars",
                {{"reqId", history},
                 {"bars", {{{"date", "20261222 09:30:00"}, {"open", 1}, {"volume", c.sent}}}}}}});
    mark_end();
    auto locked = gw->bars().locked();
    const auto& buffer = locked->ib_bars.at("5Sec", s);
    ASSERT_EQ(buffer.size(), 2u);
    EXPECT_EQ(buffer[0].volume, c.kept.to_double());
    EXPECT_EQ(fmt(get_volume(buffer)), fmt(c.kept + c.kept)) << "summed exactly";
    const auto& hist = locked->ib_hist_bars.at(locked->bar_interval, s);
    ASSERT_EQ(hist.size(), 1u);
    EXPECT_EQ(hist[0].volume, c.kept.to_double());
  }
  // Three tenths of a coin in three bars are 0.9, not the double beside it.
  const std::vector<Bar> tenths(3, Bar{.volume = 0.3});
  EXPECT_EQ(fmt(get_volume(tenths)), "0.9");
  // A volume no decimal of 18 places holds still sums, as doubles do.
  EXPECT_EQ(get_volume(std::vector<Bar>{Bar{.volume = 1e-20}, Bar{.volume = 0.5}}), 1e-20 + 0.5);
}

// Fills and deals: the filled quantity of a status report and the cumulative quantity of an
// execution, by the order's instrument.
TEST_F(SizesTest, FillsAndDealsKeepACoinsFractionsAndTruncateEveryOtherKind) {
  start_sim(replayed_market());
  auto gw = make({crypto_pair(), us_stock(), fx_pair()});
  long long perm = 500;
  for (const auto& c : kSizeCases) {
    SCOPED_TRACE(c.name);
    ++perm;
    const std::string exec = fmt("x-", perm);
    sim->clear_rules();
    sim->add_rule(twssim::Rule::from_json(
        {{"on", "placeOrder"},
         {"times", 1},
         {"answer", false},
         {"send",
          {{{"open_order", {{"permId", perm}, {"status", "Submitted"}}}},
           {{"order_status",
             {{"status", "Submitted"}, {"filled", c.sent}, {"remaining", 1}, {"permId", perm}}}},
           {{"execution",
             {{"execId", exec}, {"shares", c.sent}, {"price", 100}, {"permId", perm}}}}}}}));
    auto o = market_order(c.security, Direction::LONG, 3);
    EXPECT_EQ(gw->place_order(o), fmt(perm));
    const auto deal = gw->deals.get(exec, 5s);
    ASSERT_TRUE(deal);
    EXPECT_EQ(deal->filled_quantity, c.kept);
    EXPECT_EQ(o.get().filled_quantity, c.kept);
  }
}

// The whole path against the simulator's own market: a quarter of a coin goes out as the
// decimal 0.25 and comes back filled, in its deals, and as the position held.
TEST_F(SizesTest, AQuarterCoinMarketOrderFillsWithItsDealAndPosition) {
  auto scenario = replayed_market();
  scenario.orders.partial_fills = 2;  // 0.125 then 0.25, cumulative
  start_sim(scenario);
  auto gw = make({crypto_pair()});
  auto o = market_order(crypto_pair(), Direction::LONG, 0.25);
  const std::string orderid = gw->place_order(o);
  ASSERT_TRUE(eventually([&] { return o.get().status == VKOrderStatus::FILLED; }));
  ASSERT_TRUE(eventually([&] { return gw->deals.size() == 2; }));
  const auto placed = recorded("placeOrder");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0]["order"]["totalQuantity"], "0.25");

  EXPECT_EQ(o.get().filled_quantity, q("0.25"));
  std::vector<Quantity> cumulative;
  for (const auto& id : gw->deals.keys()) {
    const Deal d = *gw->deals.try_get(id);
    EXPECT_EQ(d.orderid, orderid);
    cumulative.push_back(d.filled_quantity);
  }
  EXPECT_EQ(cumulative, (std::vector<Quantity>{q("0.125"), q("0.25")}));

  const auto held = gw->get_broker_position(crypto_pair(), Direction::LONG);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->quantity, q("0.25"));
  EXPECT_NE(to_string(*held).find("quantity=0.25,"), std::string::npos) << to_string(*held);
}

// A coin quantity off the size step (0.00000001 BTC) is refused before an id is drawn or
// anything sent; one on it goes out.
TEST_F(SizesTest, AQuantityOffTheSizeIncrementIsRefusedBeforeAnyIdIsDrawn) {
  start_sim(replayed_market());
  auto gw = make({crypto_pair()});
  const auto ids_before = recorded("reqIds").size();
  auto off = market_order(crypto_pair(), Direction::LONG, 0.123456789);
  try {
    gw->place_order(off);
    ADD_FAILURE() << "an off-increment quantity was placed";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(),
                 "Order quantity 0.123456789 of CC.BTCUSD is refused: it is not a multiple of the "
                 "size increment 0.00000001");
  }
  EXPECT_EQ(recorded("reqIds").size(), ids_before) << "no id drawn";
  EXPECT_TRUE(recorded("placeOrder").empty());
  EXPECT_EQ(gw->orders.size(), 0u);

  auto on = market_order(crypto_pair(), Direction::SHORT, 0.12345678);
  EXPECT_FALSE(gw->place_order(on).empty());
  ASSERT_EQ(recorded("placeOrder").size(), 1u);
  EXPECT_EQ(recorded("placeOrder")[0]["order"]["totalQuantity"], "0.12345678");
}

}  // namespace
}  // namespace brokerlink::testing
