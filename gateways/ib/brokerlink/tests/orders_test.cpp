// Order conversions, placement, cancellation, status reports and executions, against the
// simulator over loopback: what the gateway sent is read from the simulator's recording,
// what it made of the broker's reports from its own tables.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <thread>

#include "gateways/ib/brokerlink/order_conversions.h"
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::ConnectionError;
using velkor_trader::fmt;
using velkor_trader::KeyError;
using velkor_trader::Offset;
using velkor_trader::ValueError;

// Builds an opening order and wraps it in a Live handle. The tests keep that handle and read
// through it what the gateway later writes to the record. The price defaults to 0, which suits
// market orders only: the same 0 on a limit or stop order is refused.
Live<Order> order(const Security& security, Direction direction, OrderType type, double quantity,
                  double price = 0) {
  Order o;
  o.security = security;
  o.direction = direction;
  o.offset = Offset::OPEN;
  o.order_type = type;
  o.quantity = quantity;
  o.price = price;
  return Live<Order>(o);
}

class OrdersTest : public GatewayTest {
 protected:
  // Overwrites the tick in the gateway's own contract table, so a test can choose the price grid
  // without the simulator knowing. The setting stays until the next call, so tests that loop over
  // ticks set it anew for each case.
  static void set_min_tick(BrokerLink& gw, const Security& security, double min_tick) {
    gw.contracts().edit(security, [&](auto& details) { details->minTick = min_tick; });
  }
  // The order fields of the last placeOrder the simulator received.
  Json last_placed() const {
    // Yields a null Json when no placeOrder was recorded, so callers index the result only after a
    // placement that got as far as sending.
    const auto placed = recorded("placeOrder");
    return placed.empty() ? Json() : placed.back();
  }
  // Takes the first client connected to the simulator, so it suits tests that run a single
  // gateway, and only after make() has connected it.
  int client() const { return sim->clients().at(0); }
};

TEST(OrderConversions, KnowOnlyTheirTablesExactly) {
  EXPECT_EQ(order_direction_vk2ib(Direction::LONG), "BUY");
  EXPECT_EQ(order_direction_vk2ib(Direction::SHORT), "SELL");
  EXPECT_EQ(order_type_vk2ib(OrderType::MARKET), "MKT");
  EXPECT_EQ(order_type_vk2ib(OrderType::LIMIT), "LMT");
  EXPECT_EQ(order_type_vk2ib(OrderType::STOP), "STP");
  // The message is part of what is checked, so the exception is caught by hand instead of with
  // EXPECT_THROW. ADD_FAILURE covers the case where nothing is thrown.
  try {
    order_direction_vk2ib(Direction::NET);
    ADD_FAILURE() << "NET converted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "Direction NET is not supported in IB!");
  }
  try {
    order_type_vk2ib(OrderType::STOP_LIMIT);
    ADD_FAILURE() << "STOP_LIMIT converted";
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "OrderType STOP_LIMIT is not supported in IB!");
  }

  // PendingCancel and ApiCancelled are recognised texts that convert to UNKNOWN. That differs from
  // a text the table lacks, which throws: a report with the former is applied, one with the latter
  // is refused whole.
  const std::pair<const char*, VKOrderStatus> statuses[] = {
      {"PendingCancel", VKOrderStatus::UNKNOWN},   {"ApiCancelled", VKOrderStatus::UNKNOWN},
      {"ApiPending", VKOrderStatus::SUBMITTING},   {"PendingSubmit", VKOrderStatus::SUBMITTING},
      {"PreSubmitted", VKOrderStatus::SUBMITTING}, {"Submitted", VKOrderStatus::SUBMITTED},
      {"Cancelled", VKOrderStatus::CANCELLED},     {"Filled", VKOrderStatus::FILLED},
      {"Inactive", VKOrderStatus::FAILED}};
  for (const auto& [text, status] : statuses) EXPECT_EQ(convert_orderstatus_ib2vk(text), status);
  // Near misses of real statuses: wrong case, a cut-off word, a trailing space, nothing at all.
  // The lookup must match the whole text exactly, without trimming or folding case.
  for (const char* text : {"submitted", "Submit", "Fill", "Filled ", "FILLED", ""}) {
    try {
      convert_orderstatus_ib2vk(text);
      ADD_FAILURE() << "'" << text << "' converted";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), std::string("IB Order status ") + text + " can not be recognized.");
    }
  }
}

TEST(OrderConversions, PricesOffEveryGridAreRefused) {
  // A tick has to be positive and finite, since prices are counted in multiples of it. NaN needs a
  // row of its own because it compares false with everything, so a plain "tick <= 0" check would
  // let it through.
  for (double tick : {0.0, -0.01, std::nan(""), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(check_min_tick(tick, "HK.01157"), ValueError) << tick;
  }
  EXPECT_THROW(snap_limit_price(std::nan(""), 0.01, Direction::LONG), ValueError);
  // A tick without a short decimal form is still snapped, just not rounded.
  EXPECT_DOUBLE_EQ(snap_limit_price(1.0, 1.0 / 3, Direction::SHORT), 1.0);
  // 1.1 is 3.3 ticks of one third. A buy limit goes down to 3 ticks, which is 1.0. The sell at 1.0
  // above already sits on tick 3 and must not be pushed up to the fourth by floating-point error.
  EXPECT_DOUBLE_EQ(snap_limit_price(1.1, 1.0 / 3, Direction::LONG), 1.0);
}

// Every limit and stop price is read back from the frame the simulator decoded: what TWS
// would see, in the shortest text of the double that went out.
TEST_F(OrdersTest, LimitAndStopPricesGoOutOnTheGridInTheTicksDecimals) {
  start_sim(replayed_market());
  auto gw = make({hk_stock(), fx_pair()});
  struct Case {
    Security security;
    double min_tick;
    Direction direction;
    OrderType type;
    double price;
    double sent;
  };
  // Limits never become worse than asked: on 0.01 a buy at 10.006 goes down to 10.00 and a sell
  // goes up to 10.01. The off-grid stops land on the nearest tick, 6.456 on 6.46 and 6.454 on
  // 6.45. Rows such as 23 * 0.05 (1.1500000000000001 as a double) and 0.1 + 0.2
  // (0.30000000000000004) are on the grid but for rounding error, and must neither slip a tick nor
  // carry the stray digits out.
  const Case cases[] = {
      {hk_stock(), 0.01, Direction::LONG, OrderType::LIMIT, 10.00, 10.00},
      {hk_stock(), 0.01, Direction::SHORT, OrderType::LIMIT, 10.00, 10.00},
      {hk_stock(), 0.01, Direction::LONG, OrderType::LIMIT, 10.006, 10.0},
      {hk_stock(), 0.01, Direction::SHORT, OrderType::LIMIT, 10.006, 10.01},
      {hk_stock(), 0.5, Direction::LONG, OrderType::LIMIT, 50.0, 50.0},
      {hk_stock(), 0.5, Direction::SHORT, OrderType::LIMIT, 50.0, 50.0},
      {hk_stock(), 0.05, Direction::LONG, OrderType::LIMIT, 23 * 0.05, 1.15},
      {hk_stock(), 0.05, Direction::SHORT, OrderType::LIMIT, 1.151, 1.2},
      {hk_stock(), 0.01, Direction::LONG, OrderType::LIMIT, 0.1 + 0.2, 0.3},
      {fx_pair(), 0.00005, Direction::LONG, OrderType::LIMIT, 1.08507, 1.08505},
      {fx_pair(), 0.00005, Direction::SHORT, OrderType::LIMIT, 1.08501, 1.08505},
      {hk_stock(), 0.01, Direction::LONG, OrderType::STOP, 6.456, 6.46},
      {hk_stock(), 0.01, Direction::SHORT, OrderType::STOP, 6.454, 6.45},
      {hk_stock(), 0.05, Direction::SHORT, OrderType::STOP, 23 * 0.05, 1.15},
  };
  for (const auto& c : cases) {
    set_min_tick(*gw, c.security, c.min_tick);
    const Direction d = c.direction;
    gw->place_order(order(c.security, d, c.type, c.security == fx_pair() ? 20000 : 200, c.price));
    // place_order returns once the broker has answered with a permanent id, so the request is in
    // the recording by now and no wait is needed before reading it.
    const Json sent = last_placed()["order"];
    const bool limit = c.type == OrderType::LIMIT;
    // The comparison is exact on purpose. A tolerance would accept 1.1500000000000001 for 1.15,
    // which is just the kind of price this test is meant to catch.
    EXPECT_EQ(sent[limit ? "lmtPrice" : "auxPrice"], c.sent)
        << c.security.code << " " << d << " " << c.type << " " << c.price << " tick " << c.min_tick;
    // The price field the order type does not use has to be unset, not 0, because 0 would be a
    // price.
    EXPECT_TRUE(sent[limit ? "auxPrice" : "lmtPrice"].is_null());
  }
}

TEST_F(OrdersTest, PlacementSendsTheOrderAsConfiguredAndKeysItTwice) {
  start_sim(replayed_market());
  struct Case {
    const char* account_setting;  // nullptr: not configured
    const char* sent;
  };
  // An empty account and a missing setting must come to the same thing on the wire: an empty
  // account field, not an error and not a made-up default.
  const Case cases[] = {{"DU1234567", "DU1234567"}, {"", ""}, {nullptr, ""}};
  int client_id = 1;
  for (const auto& c : cases) {
    auto setup = test_setup(client_id++);
    Options ib;
    // Copies every option but broker_account. That way the nullptr case runs with the setting
    // really absent, rather than with whatever the test setup put there.
    for (const auto& [name, value] : setup.ib->entries()) {
      if (name != "broker_account") ib.set(name, value);
    }
    if (c.account_setting) ib.set("broker_account", c.account_setting);
    setup.ib = ib;
    auto gw = make({hk_stock(), crypto_pair()}, {}, setup);

    auto market_order = order(hk_stock(), Direction::LONG, OrderType::MARKET, 200);
    // Each client id has order ids of its own, so earlier cases' lines may carry this id.
    const auto earlier = console.lines().size();
    const std::string orderid = gw->place_order(market_order);
    const Json placed = last_placed();
    const long reqId = placed["orderId"].get<long>();
    const auto lines = console.lines();
    std::vector<std::string> placement;
    // Only lines written since this case began count. The space after the id is part of the search
    // text, so that reqId=1 does not also match reqId=12.
    std::copy_if(lines.begin() + static_cast<long>(earlier), lines.end(),
                 std::back_inserter(placement), [&](const std::string& l) {
                   return l.find("[place_order] reqId=" + std::to_string(reqId) + " ") != l.npos;
                 });
    const Json sent = placed["order"];
    EXPECT_EQ(sent["action"], "BUY");
    EXPECT_EQ(sent["orderType"], "MKT");
    // Quantities travel as decimal text, hence the strings here and "0.5" for the crypto order
    // below.
    EXPECT_EQ(sent["totalQuantity"], "200");
    EXPECT_EQ(sent["tif"], "DAY");
    EXPECT_EQ(sent["transmit"], true);
    EXPECT_EQ(sent["outsideRth"], true);
    EXPECT_EQ(sent["account"], c.sent);
    EXPECT_TRUE(sent["lmtPrice"].is_null());
    EXPECT_TRUE(sent["auxPrice"].is_null());
    EXPECT_EQ(placed["contract"]["conId"], 57326449);
    // Comparing the whole vector also proves that the placement was logged exactly once. The price
    // shown is the largest double, which the TWS API uses to mark a price as unset. The
    // simulator's recording shows the same field as null.
    EXPECT_EQ(
        placement,
        (std::vector<std::string>{"[place_order] reqId=" + std::to_string(reqId) +
                                  " BUY 200 1157 MKT@1.7976931348623157e+308 account=" + c.sent}));

    // One record under both keys, the caller's own.
    EXPECT_EQ(orderid, std::to_string(*gw->trading().permanent_id(reqId)));
    const auto by_reqid = gw->orders.try_get(std::to_string(reqId));
    const auto by_orderid = gw->orders.try_get(orderid);
    ASSERT_TRUE(by_reqid && by_orderid);
    // same_record asks for identity, not equal contents. Reports arriving later are written to the
    // record found under either key, and the caller sees them only if it is the very record the
    // caller holds.
    EXPECT_TRUE(by_reqid->same_record(market_order));
    EXPECT_TRUE(by_orderid->same_record(market_order));
    EXPECT_EQ(market_order.get().orderid, orderid);
    // A new order starts as UNKNOWN, so a broker status must have been applied by the time
    // place_order returns. Which one is left open, since a market order may already be further
    // along.
    EXPECT_NE(market_order.get().status, VKOrderStatus::UNKNOWN);

    gw->place_order(order(crypto_pair(), Direction::SHORT, OrderType::LIMIT, 0.5, 1000));
    EXPECT_EQ(last_placed()["order"]["totalQuantity"], "0.5");
    EXPECT_EQ(last_placed()["order"]["action"], "SELL");
    EXPECT_EQ(last_placed()["order"]["orderType"], "LMT");
  }
}

TEST_F(OrdersTest, RefusedOrdersSendNothingAndDrawNoId) {
  start_sim(replayed_market());
  auto gw = make({hk_stock()});
  struct Case {
    const char* what;
    Live<Order> order;
    double min_tick;
  };
  // Each row spoils one thing and keeps the rest valid: 200 shares, price 6 and tick 0.01 would
  // otherwise pass. A ValueError can then only come from the direction, type, tick or price that
  // the row names.
  Case cases[] = {
      {"direction NET", order(hk_stock(), Direction::NET, OrderType::MARKET, 200), 0.01},
      {"STOP_LIMIT", order(hk_stock(), Direction::LONG, OrderType::STOP_LIMIT, 200, 6), 0.01},
      {"tick 0", order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 6), 0},
      {"tick < 0", order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 6), -0.01},
      {"tick NaN", order(hk_stock(), Direction::SHORT, OrderType::STOP, 200, 6), std::nan("")},
      {"tick inf", order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 6),
       std::numeric_limits<double>::infinity()},
      {"price NaN", order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, std::nan("")), 0.01},
  };
  // Counted before the refusals, because the recording may already hold id requests from
  // connecting. Later checks look at the difference, not the total.
  const auto ids_before = recorded("reqIds").size();
  for (auto& c : cases) {
    set_min_tick(*gw, hk_stock(), c.min_tick);
    EXPECT_THROW(gw->place_order(c.order), ValueError) << c.what;
    // A refused order must come back as the caller made it, with no order id that could pass for a
    // placed one.
    EXPECT_TRUE(c.order.get().orderid.empty()) << c.what;
  }
  // Figures no broker takes, each refused by name and value.
  const double inf = std::numeric_limits<double>::infinity();
  struct Figure {
    Live<Order> order;
    const char* message;
  };
  // Each message is the middle part of the full error text, put together in the catch block below.
  // It names the figure by its role, so the same zero reads "limit price 0", "stop price 0" or
  // "quantity 0", depending on the order.
  Figure figures[] = {
      {order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 0), "limit price 0"},
      {order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, -1), "limit price -1"},
      {order(hk_stock(), Direction::SHORT, OrderType::LIMIT, 200, inf), "limit price inf"},
      {order(hk_stock(), Direction::SHORT, OrderType::STOP, 200, 0), "stop price 0"},
      {order(hk_stock(), Direction::LONG, OrderType::STOP, 200, -6.5), "stop price -6.5"},
      {order(hk_stock(), Direction::LONG, OrderType::STOP, 200, std::nan("")), "stop price nan"},
      {order(hk_stock(), Direction::LONG, OrderType::MARKET, 0), "quantity 0"},
      {order(hk_stock(), Direction::LONG, OrderType::LIMIT, -200, 6.5), "quantity -200"},
      {order(hk_stock(), Direction::SHORT, OrderType::MARKET, inf), "quantity inf"},
      {order(hk_stock(), Direction::SHORT, OrderType::MARKET, std::nan("")), "quantity nan"},
  };
  // Puts a valid tick in place whatever the last case above left behind, so these refusals come
  // from the order's own figures.
  set_min_tick(*gw, hk_stock(), 0.01);
  for (auto& f : figures) {
    try {
      gw->place_order(f.order);
      ADD_FAILURE() << f.message << " placed";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), fmt("Order ", f.message,
                                           " of HK.01157 is refused: it must be a positive "
                                           "finite number"));
    }
    EXPECT_TRUE(f.order.get().orderid.empty()) << f.message;
  }
  // The gateway was made with the Hong Kong stock alone, so there is no contract to send for this
  // one. That is a KeyError, unlike the ValueError for a bad figure.
  EXPECT_THROW(gw->place_order(order(us_stock(), Direction::LONG, OrderType::MARKET, 1)), KeyError)
      << "a security without contract details";
  // One connection keeps its order: whatever went out before this draw is recorded first.
  gw->gen_valid_id();
  // The wait ends as soon as one more id request is recorded. The equality after it shows that
  // this was the only one: a refused order that had drawn an id would have made the count higher.
  ASSERT_TRUE(sim->wait_recorded("reqIds", ids_before + 1, 5s));
  EXPECT_EQ(recorded("reqIds").size(), ids_before + 1);
  EXPECT_TRUE(recorded("placeOrder").empty());
  // Nothing is filed locally either, not even under a TWS order id, so no report could later be
  // matched to a refused order.
  EXPECT_EQ(gw->orders.size(), 0u);
}

// Figures the broker's decimal size or double price cannot carry, and fractions of an
// instrument traded in whole units: refused by name before an id is drawn.
TEST_F(OrdersTest, FiguresTheWireCannotCarryAreRefusedBeforeAnIdIsDrawn) {
  start_sim(replayed_market());
  auto gw = make({hk_stock(), crypto_pair()});
  struct Case {
    Live<Order> order;
    const char* message;
  };
  // Shared ending of the size refusals. Rows whose message stops at the security are checked for
  // it separately; rows that already contain "refused" spell out a reason of their own or, for the
  // last two prices, only the start of the text.
  const char* kSize = " is refused: the broker's decimal size cannot carry it exactly";
  // The sizes are finite and positive, so they pass the plain figure check and must fail here
  // instead. 99999999999999999999.0 has no double of its own and becomes 1e20, which is why the
  // message shows 1e+20. Half a share is refused although half a unit of the crypto pair is
  // accepted in another test. A buy limit of 1e-300 would otherwise snap down to 0.
  Case cases[] = {
      {order(hk_stock(), Direction::LONG, OrderType::MARKET, 1e308),
       "Order quantity 1e+308 of HK.01157"},
      {order(hk_stock(), Direction::LONG, OrderType::MARKET, 1e-300),
       "Order quantity 1e-300 of HK.01157"},
      {order(hk_stock(), Direction::LONG, OrderType::MARKET, 99999999999999999999.0),
       "Order quantity 1e+20 of HK.01157"},
      {order(hk_stock(), Direction::LONG, OrderType::MARKET, 1e19),
       "Order quantity 1e+19 of HK.01157"},
      {order(crypto_pair(), Direction::LONG, OrderType::MARKET, 1e-300),
       "Order quantity 1e-300 of CC.BTCUSD"},
      {order(hk_stock(), Direction::SHORT, OrderType::MARKET, 0.5),
       "Order quantity 0.5 of HK.01157 is refused: it trades in whole units only"},
      {order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 1e308),
       "Order limit price 1e+308 of HK.01157 is refused: the broker's price cannot carry it "
       "exactly on the 0.01 grid"},
      {order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 1e-300),
       "Order limit price 1e-300 of HK.01157 is refused"},
      {order(hk_stock(), Direction::SHORT, OrderType::STOP, 200, 1e300),
       "Order stop price 1e+300 of HK.01157 is refused"},
  };
  // The expected text names the 0.01 grid, so the tick is fixed here and not left to the replayed
  // contract details.
  set_min_tick(*gw, hk_stock(), 0.01);
  const auto ids_before = recorded("reqIds").size();
  for (auto& c : cases) {
    try {
      gw->place_order(c.order);
      ADD_FAILURE() << c.message << ": placed";
    } catch (const ValueError& e) {
      const std::string text = e.what();
      // rfind with position 0 can match only at the very start, so this is a prefix test. The text
      // may go on after the expected part.
      EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
      if (std::string(c.message).find("refused") == std::string::npos) {
        EXPECT_NE(text.find(kSize), std::string::npos) << text;
      }
    }
  }
  gw->gen_valid_id();
  // Same marker as in the previous test: requests on one connection keep their order, so once this
  // id request is recorded, anything a refused order had sent would be there too.
  ASSERT_TRUE(sim->wait_recorded("reqIds", ids_before + 1, 5s));
  EXPECT_EQ(recorded("reqIds").size(), ids_before + 1) << "an id was drawn for a refused order";
  EXPECT_TRUE(recorded("placeOrder").empty());
}

TEST_F(OrdersTest, NoPermanentIdInTimeIsAConnectionErrorAndTheOrderStaysUnderItsTwsId) {
  start_sim(replayed_market());
  // The simulator records the order but sends nothing back, so the placement has nothing to end
  // its wait but the timeout.
  sim->add_rule(rule(R"({"on": "placeOrder", "answer": false})"));
  // The wait is cut to 100 ms, because this test has to sit it out in full.
  auto gw = make({hk_stock()}, {}, setup_with(&Timeouts::permid_wait, 100ms));
  auto o = order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 6.5);
  try {
    gw->place_order(o);
    FAIL() << "placed without a permanent id";
  } catch (const ConnectionError& e) {
    const std::string reqId = std::to_string(last_placed()["orderId"].get<long>());
    const std::string text = e.what();
    // The error text must let an operator find the order at the broker: it leads with the TWS
    // order id, followed by the contract and the order's own fields, the limit price among them.
    const std::string head = "Failed to get orderid. " + reqId + ": " +
                             tws::to_string(gw->get_ib_contract_from_security(hk_stock())) +
                             ": Order(";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_NE(text.find("lmtPrice=6.5"), std::string::npos) << text;
    // The order is filed under its TWS id although the placement failed. The broker may have it
    // all the same, and a late report can find the record only through this key.
    EXPECT_TRUE(gw->orders.try_get(reqId).has_value());
  }
  // One entry means that the only key is the TWS id. The caller's order has no order id and still
  // carries its initial status, since no report came.
  EXPECT_EQ(gw->orders.size(), 1u);
  EXPECT_TRUE(o.get().orderid.empty());
  EXPECT_EQ(o.get().status, VKOrderStatus::UNKNOWN);
}

TEST_F(OrdersTest, ALostConnectionFailsThePlacementAtOnce) {
  start_sim(replayed_market());
  // The simulator takes the order and then closes the connection without answering. The loss
  // itself has to wake the waiting placement.
  sim->add_rule(rule(R"({"on": "placeOrder", "answer": false, "drop": true})"));
  auto gw = make({hk_stock()});  // waits 5 s for a permanent id
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(gw->place_order(order(hk_stock(), Direction::LONG, OrderType::MARKET, 200)),
               ConnectionError);
  // Two seconds leaves room for a slow machine and is still well below the 5 s wait, so a
  // placement that merely timed out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "sat out the permanent-id wait";
}

TEST_F(OrdersTest, AFillReportedWhilePlacementWaitsSurvivesIt) {
  start_sim(replayed_market());
  // The fill comes before anything carries the permanent id.
  sim->add_rule(rule(R"({"on": "placeOrder", "answer": false, "send": [
      {"order_status": {"status": "Filled", "filled": 200, "remaining": 0, "avgFillPrice": 6.5,
                        "permId": 0}},
      {"open_order": {"permId": 4242, "status": "Filled"}}]})"));
  auto gw = make({hk_stock()});
  auto o = order(hk_stock(), Direction::LONG, OrderType::MARKET, 200);
  // The status report carries permId 0, so the id can only have come from the open order sent
  // after it.
  EXPECT_EQ(gw->place_order(o), "4242");
  const Order placed = o.get();
  // The fill was applied through the TWS order id while place_order was still waiting. When the
  // wait ends, the placement may add the order id but must not write its own older view of status,
  // quantity or price over what the report brought.
  EXPECT_EQ(placed.status, VKOrderStatus::FILLED);
  EXPECT_EQ(placed.filled_quantity, 200);
  EXPECT_EQ(placed.filled_avg_price, 6.5);
  EXPECT_EQ(placed.orderid, "4242");
  EXPECT_TRUE(placed.updated_time.has_value());
  EXPECT_TRUE(gw->orders.try_get("4242")->same_record(o));
}

TEST_F(OrdersTest, APermanentIdOfZeroNeverBecomesAnOrderId) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "placeOrder", "answer": false, "send": [
      {"open_order": {"permId": 0, "status": "PreSubmitted"}},
      {"order_status": {"status": "Submitted", "permId": 0}}]})"));
  // A short wait, since a permId of 0 does not count as an answer and the placement runs into its
  // timeout.
  auto gw = make({hk_stock()}, {}, setup_with(&Timeouts::permid_wait, 200ms));
  auto o = order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 6.5);
  EXPECT_THROW(gw->place_order(o), ConnectionError);
  const long reqId = last_placed()["orderId"].get<long>();
  // Zero stands for "no id yet". Filing it would put every such order under the one key "0", where
  // they would displace or be mistaken for each other.
  EXPECT_FALSE(gw->trading().permanent_id(reqId).has_value());
  EXPECT_FALSE(gw->orders.contains("0"));
  EXPECT_EQ(o.get().status, VKOrderStatus::SUBMITTED) << "applied through the TWS order id";
  EXPECT_TRUE(o.get().orderid.empty());

  // The real id, when it comes, is the order's.
  sim->send(client(),
            {{"order_status", {{"orderId", reqId}, {"status", "Submitted"}, {"permId", 31337}}}});
  // The placement has long thrown by now, yet the record is still under its TWS id. The late
  // report adds the second key and the order id to that same record, so the caller's handle
  // catches up too. The report is handled asynchronously, hence the wait.
  ASSERT_TRUE(eventually([&] { return gw->orders.contains("31337"); }));
  EXPECT_TRUE(gw->orders.try_get("31337")->same_record(o));
  EXPECT_EQ(o.get().orderid, "31337");
  EXPECT_EQ(*gw->trading().permanent_id(reqId), 31337);
}

TEST_F(OrdersTest, StatusReportsTruncateFillsAndUnknownOnesAreDropped) {
  start_sim(replayed_market());
  // The same fractional fill of 2.7 arrives both as a status report and as an execution, so the
  // two paths are checked for the same conversion.
  sim->add_rule(rule(R"({"on": "placeOrder", "answer": false, "send": [
      {"open_order": {"permId": 77, "status": "Submitted"}},
      {"order_status": {"status": "Submitted", "filled": 2.7, "remaining": 197.3,
                        "avgFillPrice": 6.51, "permId": 77}},
      {"execution": {"execId": "x-1", "shares": 2.7, "price": 6.51, "cumQty": 2.7}}]})"));
  auto gw = make({hk_stock()});
  auto o = order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 6.6);
  EXPECT_EQ(gw->place_order(o), "77");
  // The execution is the last message of the rule and may be handled after place_order has
  // returned, so this waits for the deal instead of looking once.
  const auto deal = gw->deals.get("x-1", 5s);
  ASSERT_TRUE(deal);
  // 2.7 becomes 2; rounding to the nearest would give 3 and claim a share that has not been
  // filled.
  EXPECT_EQ(deal->filled_quantity, 2);
  EXPECT_EQ(o.get().filled_quantity, 2);
  EXPECT_EQ(o.get().filled_avg_price, 6.51);

  const long reqId = last_placed()["orderId"].get<long>();
  sim->send(client(),
            {{"order_status",
              {{"orderId", reqId}, {"status", "PendingCancel"}, {"filled", 2.7}, {"permId", 77}}}});
  // PendingCancel is a known status that maps to UNKNOWN, so the order's status changes to it.
  // This also settles the record before the snapshot is taken below.
  ASSERT_TRUE(eventually([&] { return o.get().status == VKOrderStatus::UNKNOWN; }));

  // A status nobody knows is refused whole: figures, status and keys stay as they were.
  // The report on an unknown order after it marks when the loop has passed it.
  const Order before = o.get();
  sim->send(client(), {{"order_status",
                        {{"orderId", reqId},
                         {"status", "Parked"},
                         {"filled", 3},
                         {"avgFillPrice", 6.52},
                         {"permId", 88}}}});
  sim->send(client(),
            {{"order_status", {{"orderId", 9999}, {"status", "Submitted"}, {"permId", 5}}}});
  EXPECT_TRUE(console.wait_for(
      "[process_order] no local order yet for permId=5 orderId=9999 status=Submitted"));
  // Compares the whole record, so a refused report that changed any field before its status was
  // rejected would show up here, not only one that changed the fields named below.
  EXPECT_EQ(o.get(), before);
  EXPECT_EQ(o.get().filled_quantity, 2);
  EXPECT_EQ(o.get().orderid, "77");
  EXPECT_FALSE(gw->orders.contains("88"));
  EXPECT_EQ(gw->trading().permanent_id(reqId), 77) << "the refused report filed no permanent id";
}

TEST_F(OrdersTest, EachExecutionBecomesADealWithCumulativeFiguresAndItsCommission) {
  auto scenario = replayed_market();
  // Splits the 600 shares into three executions of 200, which gives cumulative figures of 200, 400
  // and 600.
  scenario.orders.partial_fills = 3;
  start_sim(scenario);
  auto gw = make({hk_stock()});
  auto o = order(hk_stock(), Direction::SHORT, OrderType::MARKET, 600);
  const std::string orderid = gw->place_order(o);
  // One deal and one commission per execution, a corrected one included (the realism mode
  // corrects some): both filed under the deal's id.
  ASSERT_TRUE(eventually(
      [&] { return gw->deals.size() == 3 && gw->trading().commissioned_deals().size() == 3; }));
  auto commissioned = gw->trading().commissioned_deals();
  auto dealt = gw->deals.keys();
  std::sort(commissioned.begin(), commissioned.end());  // a commission may come late
  std::sort(dealt.begin(), dealt.end());
  EXPECT_EQ(commissioned, dealt);
  // The last execution and the final status are separate messages, so having three deals does not
  // yet mean that the order shows as filled.
  ASSERT_TRUE(eventually([&] { return o.get().status == VKOrderStatus::FILLED; }));

  // The keys are read again because the copy above was sorted for comparison. This loop needs them
  // in the order the deals were filed: it expects 200, then 400, then 600, and takes the last key
  // as the latest execution.
  const auto ids = gw->deals.keys();
  std::int64_t cumulative = 0;
  for (const auto& id : ids) {
    const Deal d = *gw->deals.try_get(id);
    cumulative += 200;
    EXPECT_EQ(d.dealid, id);
    EXPECT_EQ(d.orderid, orderid);
    EXPECT_EQ(d.security, hk_stock());
    EXPECT_EQ(d.direction, Direction::SHORT);
    EXPECT_EQ(d.offset, Offset::OPEN);
    EXPECT_EQ(d.order_type, OrderType::MARKET);
    EXPECT_EQ(d.filled_quantity, cumulative) << "cumulative, not this execution's";
    EXPECT_GT(d.filled_avg_price, 0);
    // The commission comes in a message of its own and is looked up by deal id, not stored as a
    // field of the deal.
    EXPECT_GT(*gw->trading().commission(id), 0);
  }
  EXPECT_EQ(cumulative, 600);
  const long reqId = last_placed()["orderId"].get<long>();
  EXPECT_EQ(*gw->trading().latest_execution(reqId), ids.back());
  EXPECT_EQ(o.get().filled_quantity, 600);
}

// A corrected execution is the deal it corrects: its commission replaces that deal's, and
// a commission of the revision it replaced, arriving late, changes nothing.
TEST_F(OrdersTest, ACorrectionsCommissionBooksAgainstTheDealItCorrects) {
  start_sim(replayed_market());
  // The ids differ only in their ending, .01 and .02, which marks the second as a revision of the
  // first. The commission of the revision arrives before that of the original, so simply keeping
  // the last one received would end at 10.0.
  sim->add_rule(rule(R"({"on": "placeOrder", "times": 1, "answer": false, "send": [
      {"open_order": {"permId": 4343, "status": "Submitted"}},
      {"execution": {"execId": "c-1.01", "shares": 200, "price": 6.5, "cumQty": 200,
                     "avgPrice": 6.5, "permId": 4343}},
      {"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.5, "permId": 4343}},
      {"execution": {"execId": "c-1.02", "shares": 200, "price": 6.51, "cumQty": 200,
                     "avgPrice": 6.51, "permId": 4343}},
      {"commission": {"execId": "c-1.02", "commission": 12.5, "currency": "HKD"}},
      {"commission": {"execId": "c-1.01", "commission": 10.0, "currency": "HKD"}}]})"));
  auto gw = make({hk_stock()});
  EXPECT_EQ(gw->place_order(order(hk_stock(), Direction::LONG, OrderType::MARKET, 200)), "4343");
  ASSERT_TRUE(
      console.wait_for("[commissionReport] execId=c-1.01 ignored: corrected by revision 2"));
  // The correction makes no second deal. The deal keeps the id it first came with, and the
  // revision's commission of 12.5 is booked under that id as well.
  EXPECT_EQ(gw->deals.keys(), std::vector<std::string>{"c-1.01"});
  EXPECT_EQ(gw->trading().commissioned_deals(), std::vector<std::string>{"c-1.01"});
  EXPECT_EQ(*gw->trading().commission("c-1.01"), 12.5);
}

TEST_F(OrdersTest, AnExecutionBeforeItsPermanentIdIsKeptUntilTheIdArrives) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "placeOrder", "times": 1, "answer": false, "send": [
      {"execution": {"execId": "e-1", "shares": 200, "price": 6.5, "cumQty": 200,
                     "avgPrice": 6.5, "time": "20261224 10:00:01 Asia/Hong_Kong"}},
      {"order_status": {"status": "Filled", "filled": 200, "remaining": 0, "avgFillPrice": 6.5,
                        "permId": 4242}},
      {"commission": {"execId": "e-1", "commission": 18.5, "currency": "HKD"}}]})"));
  // The first order gets its permanent id at once; the short wait is for the second, which has to
  // time out.
  auto gw = make({hk_stock()}, {}, setup_with(&Timeouts::permid_wait, 200ms));

  EXPECT_EQ(gw->place_order(order(hk_stock(), Direction::LONG, OrderType::MARKET, 200)), "4242");
  const auto first = gw->deals.get("e-1", 5s);
  ASSERT_TRUE(first);
  // The execution came first and without a permanent id. It was held back until the status report
  // supplied 4242, so the deal never appeared with an empty order id.
  EXPECT_EQ(first->orderid, "4242");
  EXPECT_EQ(first->filled_quantity, 200);
  EXPECT_EQ(first->updated_time,
            velkor_trader::try_parsing_datetime("20261224 10:00:01 Asia/Hong_Kong"));
  ASSERT_TRUE(eventually([&] { return gw->trading().commission("e-1").has_value(); }));
  EXPECT_EQ(*gw->trading().commission("e-1"), 18.5);
  EXPECT_EQ(gw->deals.size(), 1u) << "a commission makes no deal";

  // No permanent id at all: the deal waits, however long, and the loop goes on meanwhile.
  sim->add_rule(rule(R"({"on": "placeOrder", "times": 1, "answer": false, "send": [
      {"execution": {"execId": "e-2", "shares": 200, "price": 6.6, "cumQty": 200}}]})"));
  auto second = order(hk_stock(), Direction::LONG, OrderType::MARKET, 200);
  // The rule sends an execution and nothing that carries a permanent id, and an execution without
  // one cannot end the wait.
  EXPECT_THROW(gw->place_order(second), ConnectionError);
  const long reqId = last_placed()["orderId"].get<long>();
  EXPECT_TRUE(console.wait_for("[process_deal] execId=e-2 orderId=" + std::to_string(reqId)));
  // The execution has been seen, as the log line shows, but no deal is published while its order
  // id is unknown.
  EXPECT_FALSE(gw->deals.contains("e-2"));
  sim->send(client(), {{"open_order", {{"orderId", reqId}, {"permId", 555}}}});
  // The open order supplies the missing id and releases the kept execution, long after its
  // placement gave up. The rule gave only a price of 6.6 and no average, and 6.6 is what the deal
  // shows.
  const auto late = gw->deals.get("e-2", 5s);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->orderid, "555");
  EXPECT_EQ(late->filled_avg_price, 6.6);
}

TEST_F(OrdersTest, AnotherClientsReportsOnTheSameOrderIdAreIgnored) {
  start_sim(replayed_market());
  // Client 2's order has our order's id: its status and execution come between our placing
  // and the broker's answer, when our order is filed under that id and has no permId yet.
  sim->add_rule(rule(R"({"on": "placeOrder", "times": 1, "before": [
      {"order_status": {"status": "Filled", "filled": 200, "remaining": 0, "avgFillPrice": 9.99,
                        "permId": 777, "clientId": 2}},
      {"execution": {"execId": "foreign1", "shares": 200, "price": 9.99, "cumQty": 200,
                     "permId": 777, "clientId": 2}}]})"));
  auto gw = make({hk_stock()});
  auto o = order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 1.0);  // rests
  const std::string orderid = gw->place_order(o);
  const long reqId = last_placed()["orderId"].get<long>();
  // Had the foreign status been taken for ours, its permId would have ended the wait and become
  // this order's id.
  EXPECT_NE(orderid, "777");
  EXPECT_EQ(gw->trading().permanent_id(reqId), std::stoll(orderid));
  EXPECT_EQ(console
                .matching(fmt("[orderStatus] orderId=", reqId,
                              " permId=777 clientId=2 ignored: another client's order"))
                .size(),
            1u);
  EXPECT_EQ(console
                .matching(fmt("[execDetails] execId=foreign1 orderId=", reqId,
                              " permId=777 clientId=2 ignored: another client's execution"))
                .size(),
            1u);
  // The broker's own reports after the foreign ones mark when the loop has passed them.
  sim->send(client(), {{"order_status",
                        {{"orderId", reqId},
                         {"status", "Submitted"},
                         {"permId", std::stoll(orderid)},
                         {"clientId", 1}}}});
  ASSERT_TRUE(console.wait_for(
      fmt("[orderStatus] orderId=", reqId, " permId=", orderid, " status=Submitted")));
  // The foreign execution must leave no trace: no deal, no latest execution for the shared order
  // id, and none of its 200 shares in the order's filled quantity.
  EXPECT_FALSE(gw->deals.contains("foreign1"));
  EXPECT_EQ(gw->deals.size(), 0u);
  EXPECT_FALSE(gw->trading().latest_execution(reqId).has_value());
  // The simulator's own reports on the order may come after the line (its realism mode
  // varies them): wait for the status the order reaches.
  EXPECT_TRUE(eventually([&] { return o.get().status == VKOrderStatus::SUBMITTED; }));
  EXPECT_EQ(o.get().filled_quantity, 0);
  EXPECT_FALSE(gw->orders.contains("777"));
  // The foreign execution was dropped outright. If it were kept, it would be tried again once our
  // own permId arrived.
  EXPECT_TRUE(console.matching("kept until").empty());
  // This open order belongs to no placement of the gateway, and its permId is filed all the same.
  // The client filter must hold back other clients' reports without also dropping those of our
  // own.
  sim->send(client(), {{"open_order", {{"orderId", 4321}, {"permId", 55}}}});
  EXPECT_TRUE(console.wait_for("[openOrder] orderId=4321 permId=55"));
  EXPECT_EQ(gw->trading().permanent_id(4321), 55) << "open orders of our own client are ours";
}

TEST_F(OrdersTest, AKeptExecutionNamesWhatItWaitsForAndMustShareItsOrdersPermId) {
  start_sim(replayed_market());
  auto gw = make({hk_stock()});
  struct Case {
    const char* what;
    Json before;  // what the broker reported on the order first (null: nothing)
    const char* line;
  };
  // An execution needs two things before it can become a deal: its order's permId and a local
  // record of that order. The first row lacks both and reports the permId; the second is given a
  // permId for an order the gateway never placed, so only the record is missing.
  const Case cases[] = {
      {"permId unknown", Json(), "kept until its order's permId is known"},
      {"order unknown", Json{{"open_order", {{"orderId", 9002}, {"permId", 31}}}},
       "kept until its order is known"},
  };
  // The order id is 9000 + n, so the second row runs as 9002, the id written into its open order
  // above. Rows added before it would break that match.
  int n = 0;
  for (const auto& c : cases) {
    const std::string execId = fmt("x-", ++n);
    if (!c.before.is_null()) sim->send(client(), c.before);
    sim->send(client(),
              {{"execution", {{"orderId", 9000 + n}, {"execId", execId}, {"shares", 1}}}});
    EXPECT_TRUE(
        console.wait_for(fmt("[process_deal] execId=", execId, " orderId=", 9000 + n, " ", c.line)))
        << c.what;
  }
  // With the permId already known, the second execution must give the missing order as its reason
  // and never the missing permId.
  EXPECT_TRUE(console.matching("orderId=9002 kept until its order's permId").empty());

  // An execution naming another permId than its order's is not that order's.
  sim->add_rule(rule(R"({"on": "placeOrder", "times": 1, "send": [
      {"execution": {"execId": "x-other", "shares": 200, "price": 1, "cumQty": 200,
                     "permId": 12345}}]})"));
  auto o = order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 1.0);
  const std::string orderid = gw->place_order(o);
  const long reqId = last_placed()["orderId"].get<long>();
  // The execution shares our TWS order id but names permId 12345, while the order was given
  // another. The permId decides, so it is ignored rather than kept.
  EXPECT_TRUE(console.wait_for(fmt("[process_deal] execId=x-other orderId=", reqId,
                                   " permId=12345 ignored: the order's permId is ", orderid)));
  EXPECT_FALSE(gw->deals.contains("x-other"));

  // Kept before the order's permId came, and named another: dropped when it comes.
  sim->add_rule(rule(R"({"on": "placeOrder", "times": 1, "answer": false, "send": [
      {"execution": {"execId": "x-early", "shares": 200, "price": 1, "cumQty": 200,
                     "permId": 12345}}]})"));
  auto early = order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 1.0);
  // No permanent id comes and this gateway uses the default timeout, so the placement sits out its
  // full wait before it throws.
  EXPECT_THROW(gw->place_order(early), ConnectionError);
  const long early_id = last_placed()["orderId"].get<long>();
  ASSERT_TRUE(console.wait_for(fmt("[process_deal] execId=x-early orderId=", early_id,
                                   " kept until its order's permId is known")));
  // Once 999 is known, the kept execution is checked again. It named 12345, so it is dropped with
  // the same message as above instead of being booked on this order.
  sim->send(client(), {{"open_order", {{"orderId", early_id}, {"permId", 999}}}});
  EXPECT_TRUE(console.wait_for(fmt("[process_deal] execId=x-early orderId=", early_id,
                                   " permId=12345 ignored: the order's permId is 999")));
  EXPECT_FALSE(gw->deals.contains("x-early"));
}

TEST_F(OrdersTest, CancelFindsTheTwsIdOfAnOrderId) {
  start_sim(replayed_market());
  auto gw = make({hk_stock()});
  auto resting = order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 1.0);
  const std::string orderid = gw->place_order(resting);
  const long reqId = last_placed()["orderId"].get<long>();
  // Callers know an order by its permanent id, while the broker cancels by TWS order id.
  // cancel_order depends on this reverse lookup, and the recorded cancel below must carry the TWS
  // id.
  ASSERT_EQ(gw->get_order_reqId_from_orderid(orderid), reqId);
  gw->cancel_order(orderid);
  EXPECT_TRUE(
      console.wait_for("[cancel_order] orderid=" + orderid + " reqId=" + std::to_string(reqId)));
  ASSERT_TRUE(sim->wait_recorded("cancelOrder", 1, 5s));
  EXPECT_EQ(recorded("cancelOrder").back()["orderId"], reqId);
  // Cancelled; or, when the rest filled while the cancel was in flight (TWS then answers
  // 10148; the realism mode plays that race), filled in full, and it stays so.
  ASSERT_TRUE(eventually([&] {
    const auto status = resting.get().status;
    return status == VKOrderStatus::CANCELLED ||
           (status == VKOrderStatus::FILLED && resting.get().filled_quantity == 200);
  }));

  // An id that no order has is logged as a failure and nothing is thrown. The lookup answers with
  // nullopt, so there is no TWS id to send.
  gw->cancel_order("12345");
  EXPECT_EQ(console.matching("[cancel_order] failed: 12345").size(), 1u);
  EXPECT_EQ(gw->get_order_reqId_from_orderid("12345"), std::nullopt);

  // Two TWS ids under one permanent id: the first placed wins.
  sim->add_rule(rule(R"({"on": "placeOrder", "answer": false, "send": [
      {"open_order": {"permId": 777, "status": "Submitted"}}]})"));
  EXPECT_EQ(gw->place_order(order(hk_stock(), Direction::LONG, OrderType::LIMIT, 200, 1.0)), "777");
  const long first = last_placed()["orderId"].get<long>();
  // The rule has no "times" limit, so this placement is answered with permId 777 as well. Two TWS
  // ids now share one permanent id, and the lookup has to choose between them.
  EXPECT_EQ(gw->place_order(order(hk_stock(), Direction::SHORT, OrderType::LIMIT, 200, 99)), "777");
  gw->cancel_order("777");
  ASSERT_TRUE(sim->wait_recorded("cancelOrder", 2, 5s));
  // One cancel for the resting order and one for 777 make two. A third would mean that the request
  // for 12345 had gone out.
  EXPECT_EQ(recorded("cancelOrder").size(), 2u) << "the unknown id was sent";
  EXPECT_EQ(recorded("cancelOrder").back()["orderId"], first);
}

}  // namespace
}  // namespace brokerlink::testing
