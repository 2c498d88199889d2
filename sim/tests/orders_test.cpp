// Order matching and the account it moves, without sockets.
#include <gtest/gtest.h>

#include "sim/account.h"
#include "sim/order_engine.h"

namespace twssim {
namespace {

using Kind = OrderEvent::Kind;

// Each test gets its own instruments, account and engine, so order ids and positions start afresh.
// The engine books its fills into `account`, which is declared first and so outlives it.
class OrderEngineTest : public ::testing::Test {
 protected:
  // Tickets hold pointers into this vector, so it must not be resized once an order is placed.
  std::vector<Instrument> universe = builtin_universe();
  Account account{AccountSetup{}};
  OrderEngine engine{OrderSetup{}, account};
  // The engine appends here and does not clear it. Tests clear it between steps when they want
  // only the events of the next call.
  std::vector<OrderEvent> events;

  const Instrument& find(const char* local) {
    for (const auto& i : universe)
      if (i.local_symbol == local) return i;
    throw std::logic_error(local);
  }
  // The client is always 1 and the order id 10 unless given, which is why tests look orders up as
  // (1, 10). Placing a second order needs another id, as a working order with the same id would be
  // modified.
  OrderTicket ticket(const char* local, const char* action, const char* type, double qty,
                     double limit = 0, int order_id = 10) {
    OrderTicket t;
    t.client_id = 1;
    t.order_id = order_id;
    t.instrument = &find(local);
    t.action = action;
    t.order_type = type;
    t.quantity = qty;
    t.limit_price = limit;
    return t;
  }
  // Both sides show the same size. It matters once partial fills are on, when the size on show
  // caps what an order can take.
  static QuoteValues quote(double bid, double ask, double size = 1000) {
    QuoteValues q;
    q.bid = bid;
    q.ask = ask;
    q.bid_size = q.ask_size = size;
    return q;
  }
  // Events become one line of text so that a test can check their kinds, statuses and order in one
  // comparison. Each entry ends with a space, the last one too, so expected texts also end with
  // one.
  std::string kinds() const {
    std::string out;
    for (const auto& e : events) {
      // The status is read from the order as the event carries it, a snapshot from when the event
      // was made. That is how one order can show PreSubmitted, Submitted and Filled in the same
      // list.
      out += e.kind == Kind::OpenOrder     ? "open:" + e.order.status
             : e.kind == Kind::OrderStatus ? "status:" + e.order.status
             : e.kind == Kind::Execution   ? std::string("exec")
             : e.kind == Kind::Commission  ? std::string("commission")
                                           : "error:" + std::to_string(e.error_code);
      out += ' ';
    }
    return out;
  }
};

// A buy takes the ask, here 190.02. The order is announced and reaches Submitted before it fills,
// even though the fill follows in the same call.
TEST_F(OrderEngineTest, MarketOrderFillsAtTheTouchInTwsOrder) {
  engine.place(ticket("AAPL", "BUY", "MKT", 100), quote(190.00, 190.02), 1000, events);
  EXPECT_EQ(kinds(),
            "open:PreSubmitted status:PreSubmitted open:Submitted status:Submitted "
            "status:Filled exec commission ");
  // Positions follow the text above: 4 is the Filled status, 5 the execution and 6 its commission,
  // which names the execution by the same id.
  const OrderEvent& exec = events[5];
  EXPECT_EQ(exec.fill.price, 190.02);
  EXPECT_EQ(exec.fill.cum_qty, 100);
  EXPECT_EQ(exec.fill.avg_price, 190.02);
  EXPECT_EQ(events[6].fill.exec_id, exec.fill.exec_id);
  EXPECT_GT(events[6].fill.commission, 0);
  // The permanent id is given with the first event and stays for the life of the order.
  EXPECT_EQ(events[0].order.perm_id, exec.order.perm_id);
  EXPECT_EQ(account.position(265598), 100);
}

TEST_F(OrderEngineTest, PartialFillsCarryCumulativeQuantityAndAveragePrice) {
  // The setting asks for up to three parts, and the 1000 on show are enough to fill them all in
  // one call.
  engine.set_partial_fills(3);
  engine.place(ticket("1157", "SELL", "MKT", 1000), quote(6.50, 6.51), 1000, events);
  std::vector<double> cum, shares;
  std::vector<std::string> ids;
  for (const auto& e : events)
    if (e.kind == Kind::Execution) {
      cum.push_back(e.fill.cum_qty);
      shares.push_back(e.fill.shares);
      ids.push_back(e.fill.exec_id);
    }
  // This must stop the test on a wrong count, since the checks below index the lists directly.
  ASSERT_EQ(cum.size(), 3u);
  EXPECT_EQ(cum.back(), 1000);
  // `shares` is the size of each part and `cum_qty` the running total, so the parts add up to the
  // last total.
  EXPECT_DOUBLE_EQ(shares[0] + shares[1] + shares[2], 1000);
  EXPECT_LT(cum[0], cum[1]);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_EQ(engine.find(1, 10)->status, "Filled");
  // Selling without holding the stock is allowed and opens a short position, counted as negative.
  EXPECT_EQ(account.position(57326449), -1000);
}

TEST_F(OrderEngineTest, LimitOrderWaitsUntilThePriceCrosses) {
  engine.place(ticket("AAPL", "BUY", "LMT", 10, 189.50), quote(190.00, 190.02), 1000, events);
  // The ask of 190.02 is above the limit of 189.50, so the order rests and the events stop at
  // Submitted.
  EXPECT_EQ(kinds(), "open:PreSubmitted status:PreSubmitted open:Submitted status:Submitted ");
  events.clear();
  // The bid is near the limit, but a buy looks only at the ask, and 189.62 is still too high.
  engine.on_quote(find("AAPL"), quote(189.60, 189.62), 1001, events);
  EXPECT_TRUE(events.empty());
  engine.on_quote(find("AAPL"), quote(189.40, 189.45), 1002, events);
  // A resting order that fills sends no new open-order event, only its status, the execution and
  // the commission.
  EXPECT_EQ(kinds(), "status:Filled exec commission ");
  EXPECT_EQ(events[1].fill.price, 189.45);  // the better of limit and touch
  events.clear();
  engine.on_quote(find("AAPL"), quote(180, 180.01), 1003, events);
  EXPECT_TRUE(events.empty()) << "a filled order filled again";
}

TEST_F(OrderEngineTest, PartialFillsTakeWhatTheTouchShows) {
  engine.set_partial_fills(2);
  engine.place(ticket("AAPL", "BUY", "LMT", 1000, 189.50), quote(190.00, 190.02), 1000, events);
  events.clear();
  // The limit is crossed but only 300 are on show, so the order takes those and keeps working. Its
  // status stays Submitted; the filled and remaining quantities tell that it is partly done.
  engine.on_quote(find("AAPL"), quote(189.40, 189.45, 300), 1001, events);
  EXPECT_EQ(kinds(), "status:Submitted exec commission ");
  EXPECT_EQ(events[0].order.filled, 300);
  EXPECT_EQ(events[0].order.remaining(), 700);
  events.clear();
  // An ask equal to the limit is enough to fill, and the 5000 on show cover the remaining 700.
  engine.on_quote(find("AAPL"), quote(189.40, 189.50, 5000), 1002, events);
  EXPECT_EQ(kinds(), "status:Filled exec commission ");
  EXPECT_EQ(events[1].fill.cum_qty, 1000);
  // The average is weighted by quantity: (56835 + 132650) / 1000 = 189.485, where the plain mean
  // of both prices would be 189.475.
  EXPECT_DOUBLE_EQ(events[1].fill.avg_price, (300 * 189.45 + 700 * 189.50) / 1000);
}

TEST_F(OrderEngineTest, RejectsPricesOffTheTickAndBadOrders) {
  struct Case {
    OrderTicket t;
    int code;
  };
  // A price must be a whole number of ticks: 5000.10 / 0.25 is 20000.4 and is refused, while the
  // 5000.25 placed at the end is 20001 ticks.
  const Case cases[] = {
      {ticket("AAPL", "BUY", "LMT", 10, 190.005), 110},
      {ticket("ESH7", "BUY", "LMT", 1, 5000.10), 110},  // ES trades in quarters
      {ticket("EUR.USD", "SELL", "LMT", 20000, 1.08502), 110},
      {ticket("AAPL", "HOLD", "MKT", 10), 387},
      {ticket("AAPL", "BUY", "MKT", 0), 434},
  };
  for (const auto& c : cases) {
    events.clear();
    engine.place(c.t, quote(190, 190.02), 1000, events);
    // A refused order gives one error and no order status, and the engine does not keep it. Its id
    // stays free, so the rows and the last order can all use 10.
    ASSERT_EQ(events.size(), 1u) << c.code;
    EXPECT_EQ(events[0].error_code, c.code);
    EXPECT_EQ(engine.find(1, c.t.order_id), nullptr);
  }
  events.clear();
  engine.place(ticket("ESH7", "BUY", "LMT", 1, 5000.25), quote(5001, 5001.25), 1000, events);
  // The limit is a full point under the ask, so the accepted order rests and Submitted is its last
  // status.
  EXPECT_EQ(events.back().order.status, "Submitted");  // on the tick: accepted
}

TEST_F(OrderEngineTest, CancelWorkingUnknownAndFilled) {
  engine.place(ticket("AAPL", "BUY", "LMT", 10, 100, 20), quote(190, 190.02), 1000, events);
  events.clear();
  engine.cancel(1, 20, events);
  // A cancel that works is told twice, by the status and then by error 202, which here is a
  // confirmation.
  EXPECT_EQ(kinds(), "status:Cancelled error:202 ");
  events.clear();
  engine.cancel(1, 20, events);
  // The engine remembers finished orders, so a second cancel gets a different code from one for an
  // id it never had.
  EXPECT_EQ(kinds(), "error:10148 ");
  events.clear();
  engine.cancel(1, 99, events);
  EXPECT_EQ(kinds(), "error:10147 ");
  events.clear();
  engine.cancel(2, 20, events);  // another client's id space
  // Orders are found by client and order id together, so client 2 is told the id is unknown even
  // though client 1 used it.
  EXPECT_EQ(kinds(), "error:10147 ");
}

TEST_F(OrderEngineTest, OnlyAClosingFillReportsRealizedPnl) {
  engine.place(ticket("AAPL", "BUY", "MKT", 100, 0, 1), quote(190.00, 190.02), 1, events);
  // The sell takes the bid of 191.00 and closes exactly what the buy opened at 190.02, which is 98
  // before commissions.
  engine.place(ticket("AAPL", "SELL", "MKT", 100, 0, 2), quote(191.00, 191.02), 2, events);
  std::vector<FillReport> fills;
  for (const auto& e : events)
    if (e.kind == Kind::Commission) fills.push_back(e.fill);
  ASSERT_EQ(fills.size(), 2u);
  // An opening fill carries no value at all, which differs from a realized profit of zero.
  EXPECT_FALSE(fills[0].realized_pnl.has_value());
  ASSERT_TRUE(fills[1].realized_pnl.has_value());
  // Both commissions: the opening one was part of the stock's cost.
  EXPECT_NEAR(*fills[1].realized_pnl,
              (191.00 - 190.02) * 100 - fills[0].commission - fills[1].commission, 1e-9);
}

TEST_F(OrderEngineTest, PermanentIdsAreUniqueAcrossClients) {
  // Both orders use id 1 and a limit far under the market, so they rest side by side and differ
  // only in their client.
  auto a = ticket("AAPL", "BUY", "LMT", 1, 100, 1);
  auto b = ticket("AAPL", "BUY", "LMT", 1, 100, 1);
  b.client_id = 2;
  engine.place(a, quote(190, 190.02), 1, events);
  engine.place(b, quote(190, 190.02), 1, events);
  EXPECT_NE(engine.find(1, 1)->perm_id, engine.find(2, 1)->perm_id);
}

// The book sorted by price: a quote fills exactly the orders it crosses, limits and stops on
// both sides, in order-id order; cancelled, modified and filled orders leave their old place.
TEST_F(OrderEngineTest, QuoteFillsExactlyTheRestingOrdersItCrosses) {
  // This quote crosses nothing in the book: all buy limits are under 150.02, all sell limits over
  // 150.00, and neither stop is reached. The orders can so be placed one by one without a fill.
  const QuoteValues far = quote(150.00, 150.02);
  struct Resting {
    int id;
    const char* action;
    const char* type;
    double price;
  };
  const Resting book[] = {
      {20, "BUY", "LMT", 149.00},  {21, "BUY", "LMT", 148.00},  {22, "BUY", "LMT", 149.50},
      {23, "SELL", "LMT", 151.00}, {24, "SELL", "LMT", 152.00}, {25, "BUY", "STP", 151.50},
      {26, "SELL", "STP", 148.50}, {27, "BUY", "LMT", 149.00},  {28, "SELL", "LMT", 150.50},
  };
  for (const auto& r : book) {
    OrderTicket t = ticket("AAPL", r.action, r.type, 10, 0, r.id);
    (std::string(r.type) == "LMT" ? t.limit_price : t.aux_price) = r.price;
    engine.place(t, far, 1000, events);
  }
  engine.cancel(1, 27, events);  // same price as 20, which must still fill
  // Placing an id that is still working modifies that order. If its old place at 150.50 remained
  // in the book, the bid of 151.20 below would fill it.
  OrderTicket moved = ticket("AAPL", "SELL", "LMT", 10, 153.00, 28);
  engine.place(moved, far, 1000, events);  // out of reach of the quotes below
  // Another instrument's book is not touched by AAPL quotes.
  engine.place(ticket("ESH7", "BUY", "LMT", 1, 1.00, 40), quote(5000, 5000.25), 1000, events);

  // Returns the ids in the order of their executions, so a step also checks the sequence of fills
  // and not just which orders filled.
  const auto filled_by = [&](const QuoteValues& q) {
    events.clear();
    engine.on_quote(find("AAPL"), q, 1001, events);
    std::vector<int> ids;
    for (const auto& e : events)
      if (e.kind == Kind::Execution) ids.push_back(e.order.ticket.order_id);
    return ids;
  };
  struct Step {
    double bid, ask;
    std::vector<int> fills;
  };
  // The steps share one book and must run in this order, as each relies on earlier fills being
  // gone. At 151.20/151.60 the bid passes the sell limit of 151 but not 152, and the ask passes
  // the buy stop of 151.50, which gives 23 and 25.
  const Step steps[] = {
      {150.00, 150.02, {}},
      {149.40, 149.45, {22}},      // the ask reaches the highest buy limit only
      {149.00, 149.00, {20}},      // then the next level; 27 was cancelled
      {151.20, 151.60, {23, 25}},  // the bid lifts a sell limit, the ask a buy stop
      {148.40, 148.45, {26}},      // the bid falls through the sell stop
      {147.00, 147.00, {21}},
      {152.50, 152.55, {24}},  // 28 moved to 153: not yet
      {153.00, 153.05, {28}},
      {140.00, 160.00, {}},  // everything is filled or gone
  };
  for (const auto& step : steps)
    EXPECT_EQ(filled_by(quote(step.bid, step.ask)), step.fills) << step.bid << "/" << step.ask;
  EXPECT_TRUE(engine.has_working_orders());  // the ES order rests
  events.clear();
  engine.cancel(1, 40, events);
  // Cancelled and filled orders do not count as working, although both can still be looked up.
  EXPECT_FALSE(engine.has_working_orders());
  EXPECT_EQ(engine.find(1, 20)->status, "Filled");  // finished orders still answer queries
  EXPECT_EQ(engine.find(1, 27)->status, "Cancelled");
}

TEST(AccountTest, RoundTripMovesCashPositionsAndPnl) {
  auto universe = builtin_universe();
  const Instrument* es = nullptr;
  const Instrument* hk = nullptr;
  for (const auto& i : universe) {
    if (i.local_symbol == "ESH7") es = &i;
    if (i.local_symbol == "1157") hk = &i;
  }
  // Amounts are kept in their own currency and turned into the base, USD, at these rates: HKD 8
  // make USD 1.
  AccountSetup setup;
  setup.cash = {{"USD", 100000}, {"HKD", 50000}};
  setup.fx_to_base = {{"HKD", 0.125}};
  Account account(setup);
  EXPECT_EQ(account.apply_fill(*hk, 1000, 6.0, 10), std::nullopt);  // buy HKD 6000 of stock, fee 10
  EXPECT_EQ(account.apply_fill(*es, 2, 5000, 4), std::nullopt);  // futures: only the fee moves cash
  // The call returns the profit less the closing fee only, 996. The opening fee was already
  // realized with the first fill, so the account's total below is 992.
  EXPECT_EQ(account.apply_fill(*es, -2, 5010, 4), 1000 - 4);  // 2 * 10 * 50 realized, less the fee
  // Instruments are told apart by address, which works because the account hands back the very
  // objects it was given and not copies.
  const auto mark = [&](const Instrument& i) { return &i == hk ? 6.5 : 5010.0; };

  std::map<std::string, double> v;  // "key currency" -> value
  for (const auto& a : account.values(mark)) {
    // The two entries left out are texts, on which `std::stod` would throw. A figure without a
    // currency gets a key that ends in a space, as in "Cushion ".
    if (a.key != "AccountCode" && a.key != "AccountType")
      v[a.key + " " + a.currency] = std::stod(a.value);
  }
  // Values travel as money texts with two decimals.
  EXPECT_NEAR(v["CashBalance HKD"], 50000 - 6000 - 10, 0.011);
  // The futures' notional value does not pass through cash; only the 1000 of profit and the two
  // fees do. Each text is off by up to 0.005 from rounding, which the tolerance allows for when
  // two of them are compared.
  EXPECT_NEAR(v["CashBalance USD"], 100000 - 4 + 1000 - 4, 0.011);
  EXPECT_NEAR(v["CashBalance BASE"], (100000 - 8 + 1000) + (50000 - 6010) * 0.125, 0.011);
  // The stock's fee is in its cost (unrealized until it is sold), the futures' realized.
  EXPECT_NEAR(v["UnrealizedPnL USD"], (500 - 10) * 0.125, 0.011);
  EXPECT_NEAR(v["RealizedPnL USD"], 1000 - 8, 0.011);
  // The margin is a quarter of the stock's value in the base: 6500 * 0.125 = 812.50, which gives
  // 203.125. The closed future needs none.
  EXPECT_NEAR(v["MaintMarginReq USD"], 6500 * 0.125 * 0.25, 0.011);
  EXPECT_NEAR(v["AvailableFunds USD"], v["NetLiquidation USD"] - v["MaintMarginReq USD"], 0.011);
  // The rounding error of the available funds is multiplied by four here, hence the wider
  // tolerance.
  EXPECT_NEAR(v["BuyingPower USD"], 4 * v["AvailableFunds USD"], 0.05);
  // TWS's usual set, each figure consistent with the others.
  EXPECT_NEAR(v["TotalCashValue USD"], v["CashBalance BASE"], 0.011);
  EXPECT_NEAR(v["NetLiquidation USD"], v["TotalCashValue USD"] + 6500 * 0.125, 0.011);
  EXPECT_NEAR(v["EquityWithLoanValue USD"], v["NetLiquidation USD"], 0.011);
  EXPECT_NEAR(v["GrossPositionValue USD"], 6500 * 0.125, 0.011);  // the closed future holds none
  EXPECT_NEAR(v["InitMarginReq USD"], 6500 * 0.125 * 0.25, 0.011);
  EXPECT_NEAR(v["AvailableFunds USD"], v["EquityWithLoanValue USD"] - v["InitMarginReq USD"],
              0.011);
  EXPECT_NEAR(v["ExcessLiquidity USD"], v["EquityWithLoanValue USD"] - v["MaintMarginReq USD"],
              0.011);
  EXPECT_EQ(v["ExchangeRate HKD"], 0.125);
  EXPECT_EQ(v["ExchangeRate USD"], 1);
  // The rest of TWS's common tags: ratios without a currency, the rest in the base.
  EXPECT_NEAR(v["Cushion "], v["ExcessLiquidity USD"] / v["NetLiquidation USD"], 1e-4);
  EXPECT_NEAR(v["Leverage "], v["GrossPositionValue USD"] / v["NetLiquidation USD"], 1e-4);
  EXPECT_NEAR(v["SMA USD"], v["AvailableFunds USD"], 0.011);
  for (const char* same :
       {"InitMarginReq", "MaintMarginReq", "AvailableFunds", "ExcessLiquidity"}) {
    EXPECT_EQ(v[std::string("LookAhead") + same + " USD"], v[std::string(same) + " USD"]) << same;
    EXPECT_EQ(v[std::string("Full") + same + " USD"], v[std::string(same) + " USD"]) << same;
  }
  EXPECT_NEAR(v["SettledCash USD"], v["TotalCashValue USD"], 0.011);
  EXPECT_EQ(v["DayTradesRemaining "], -1);
  // Each currency's cash and positions (the stock in HKD), and the whole in BASE.
  EXPECT_NEAR(v["NetLiquidationByCurrency HKD"], 50000 - 6010 + 6500, 0.011);
  // The future is closed, so USD holds nothing but cash, 100992. Together with HKD 50490 * 0.125 =
  // 6311.25 it makes the 107303.25 of the whole.
  EXPECT_NEAR(v["NetLiquidationByCurrency USD"], v["CashBalance USD"], 0.011);
  EXPECT_NEAR(v["NetLiquidationByCurrency BASE"], v["NetLiquidation USD"], 0.011);

  const auto portfolio = account.portfolio(mark);
  // A closed position stays in the list with quantity zero, so that its realized profit can still
  // be shown.
  ASSERT_EQ(portfolio.size(), 2u);
  for (const auto& p : portfolio) {
    if (p.instrument == hk) {
      EXPECT_EQ(p.position, 1000);
      // These figures are in the stock's own currency, not the base: (6000 + 10) / 1000 = 6.01,
      // and (6.50 - 6.01) * 1000 = 490 is not yet realized.
      EXPECT_DOUBLE_EQ(p.average_cost, 6.01);  // the fee of 10 on 1000 shares
      EXPECT_EQ(p.market_value, 6500);
      EXPECT_DOUBLE_EQ(p.unrealized_pnl, 490);
      EXPECT_EQ(p.realized_pnl, 0);
    } else {
      EXPECT_EQ(p.position, 0);
      EXPECT_EQ(p.realized_pnl, 1000 - 8);
    }
  }
}

// As TWS: a stock's opening commission raises a long's average cost and lowers a short's,
// and closing realizes both commissions.
TEST(AccountTest, AStocksCommissionIsInItsAverageCostUntilItCloses) {
  // This has to be a copy, as the vector it comes from is gone at the end of the statement.
  const Instrument aapl = builtin_universe()[1];
  struct Case {
    // The sign of `open` gives the side. The long pays 10000 + 1 for 100 shares, 100.01 each; the
    // short receives 10000 - 1, 99.99 each. Either way a move of 10 earns 1000 less two fees of 1.
    double open, open_price, close_price, average_cost, realized;
  } const cases[] = {{100, 100, 110, 100.01, 1000 - 2}, {-100, 100, 90, 99.99, 1000 - 2}};
  for (const auto& c : cases) {
    Account account{AccountSetup{}};
    EXPECT_EQ(account.apply_fill(aapl, c.open, c.open_price, 1), std::nullopt);
    // Marking at the opening price takes any price move out, so what remains unrealized is the fee
    // alone.
    const auto held = account.portfolio([&](const Instrument&) { return c.open_price; });
    ASSERT_EQ(held.size(), 1u);
    EXPECT_DOUBLE_EQ(held[0].average_cost, c.average_cost) << c.open;
    EXPECT_NEAR(held[0].unrealized_pnl, -1, 1e-9) << "the fee, until it closes";
    EXPECT_EQ(held[0].realized_pnl, 0) << c.open;
    const auto realized = account.apply_fill(aapl, -c.open, c.close_price, 1);
    ASSERT_TRUE(realized);
    EXPECT_NEAR(*realized, c.realized, 1e-9) << c.open;
    EXPECT_NEAR(account.realized_total(), c.realized, 1e-9) << c.open;
  }
}

// One fill does two things: 10 of the 15 sold close the long and realize (110 - 100) * 10 = 100,
// and the other 5 open a short at 110. The old cost of 100 must not be mixed into the new average.
// Fees are zero to keep the numbers exact.
TEST(AccountTest, FlippingAPositionReopensAtTheFillPrice) {
  auto universe = builtin_universe();
  const Instrument& aapl = universe[1];
  Account account{AccountSetup{}};
  account.apply_fill(aapl, 10, 100, 0);
  account.apply_fill(aapl, -15, 110, 0);
  const auto p = account.portfolio([](const Instrument&) { return 110.0; });
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].position, -5);
  EXPECT_EQ(p[0].average_cost, 110);
  EXPECT_EQ(p[0].realized_pnl, 100);
}

}  // namespace
}  // namespace twssim
