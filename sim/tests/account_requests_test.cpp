// The account and order-list requests a TWS client syncs at connect, answered by the simulator
// through our EClient over loopback: each kind's answers in TWS's order and its end message,
// in the plain and the exchange-rules modes; and the executions request's filter.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>
#include <utility>

#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using testing::Connection;
using testing::contract;
using testing::Json;
using namespace std::chrono_literals;

// Adds a start() that takes just the exchange-rules flag, and a helper that cuts one request's
// answers out of a connection's event log. The tests then compare the cut, in order, with the
// callbacks they expect.
class AccountRequestsTest : public testing::SimTest {
 protected:
  // This start() hides the fixture's inherited one, so the call below has to name SimTest::
  // explicitly. Tests in this class can pass just a bool.
  void start(bool exchange_rules) {
    Scenario scenario;
    scenario.exchange_rules = exchange_rules;
    SimTest::start(std::move(scenario));
  }
  // Names of the events after the first `from`, up to and including the first `end`.
  static std::vector<std::string> names_until(const std::vector<Json>& events, std::size_t from,
                                              const std::string& end) {
    std::vector<std::string> out;
    // `from` is an index into the log, taken before the request was sent. When `end` never arrives
    // the list runs to the last event, so a failed comparison shows what came instead.
    for (std::size_t i = from; i < events.size(); ++i) {
      out.push_back(events[i]["cb"]);
      if (out.back() == end) break;
    }
    return out;
  }
};

// Appends the whole list `times` times over: repeated({"accountSummary"}, 2) gives two entries of
// that name.
std::vector<std::string> repeated(std::initializer_list<const char*> names, std::size_t times) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < times; ++i) out.insert(out.end(), names.begin(), names.end());
  return out;
}

// Takes `a` by value, so the caller's list stays as it was. Both operands are std types, so the
// compiler finds this operator by its enclosing namespace and not through its arguments; it has to
// stay in a scope around its users.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Client 1 buys a bitcoin at market (crypto trades every day, so exchange rules allow it at
// any hour), leaves a limit far below the market working, and cancels a second one. Client 2,
// connected afterwards, asks for everything a client syncs at connect.
TEST_F(AccountRequestsTest, EachRequestKindAnswersInTwsOrderAndEndsWithItsEndMessage) {
  const tws::Contract btc = contract("BTC", "CRYPTO", "PAXOS", "USD");
  for (const bool rules : {false, true}) {
    SCOPED_TRACE(rules ? "exchange rules" : "plain");
    start(rules);
    auto trader = connect(1);
    trader->client().placeOrder(10, btc, order("BUY", "MKT", 1));
    ASSERT_EQ(trader->events().wait("commissionAndFeesReport").size(), 1u);
    trader->client().placeOrder(11, btc, order("BUY", "LMT", 0.5, 1));
    trader->client().placeOrder(12, btc, order("BUY", "LMT", 0.25, 1));
    trader->client().cancelOrder(12, tws::OrderCancel{});
    ASSERT_EQ(
        trader->events()
            .wait("orderStatus", 1, 5s, [](const Json& e) { return e["status"] == "Cancelled"; })
            .size(),
        1u);

    auto c = connect(2);
    tws::EClient& client = c->client();
    struct Case {
      const char* name;
      std::function<void()> send;
      std::vector<std::string> expected;  // every answer, then the end message
    };
    const Case cases[] = {
        {"positions", [&] { client.reqPositions(); }, {"position", "positionEnd"}},
        {"account summary",
         [&] {
           client.reqAccountSummary(7, "All",
                                    "NetLiquidation,TotalCashValue,GrossPositionValue,NoSuchTag");
         },
         repeated({"accountSummary"}, 3) + std::vector<std::string>{"accountSummaryEnd"}},
        {"account updates multi, ledger and net liquidation",
         [&] { client.reqAccountUpdatesMulti(8, "DU1234567", "", true); },
         repeated({"accountUpdateMulti"}, 4) + std::vector<std::string>{"accountUpdateMultiEnd"}},
        {"executions",
         [&] { client.reqExecutions(9, tws::ExecutionFilter{}); },
         {"execDetails", "commissionAndFeesReport", "execDetailsEnd"}},
        {"all open orders",
         [&] { client.reqAllOpenOrders(); },
         {"openOrder", "orderStatus", "openOrderEnd"}},
        {"open orders of this client (none)", [&] { client.reqOpenOrders(); }, {"openOrderEnd"}},
        {"completed orders",
         [&] { client.reqCompletedOrders(false); },
         {"completedOrder", "completedOrder", "completedOrdersEnd"}},
        {"account profit and loss", [&] { client.reqPnL(20, "DU1234567", ""); }, {"pnl"}},
        {"position profit and loss",
         [&] { client.reqPnLSingle(21, "DU1234567", "", 479624278); },
         {"pnlSingle"}},
    };
    for (const auto& k : cases) {
      const std::size_t from = c->events().events().size();
      const std::string& end = k.expected.back();
      const std::size_t ends = c->events().of(end).size();
      k.send();
      ASSERT_EQ(c->events().wait(end, ends + 1, 5s).size(), ends + 1) << k.name;
      EXPECT_EQ(names_until(c->events().events(), from, end), k.expected) << k.name;
    }
    client.cancelPnL(20);
    client.cancelPnLSingle(21);

    // What the answers say agrees with the fill.
    const auto position = c->events().of("position");
    EXPECT_EQ(position.at(0)["symbol"], "BTC");
    EXPECT_EQ(position.at(0)["position"], "1");
    EXPECT_EQ(position.at(0)["account"], "DU1234567");
    const auto exec = c->events().of("execDetails").at(0);
    EXPECT_EQ(exec["reqId"], 9);
    EXPECT_EQ(exec["orderId"], 10);
    EXPECT_NEAR(position.at(0)["avgCost"].get<double>(), exec["price"].get<double>(), 1e-9);
    EXPECT_EQ(c->events().of("openOrder").at(0)["orderId"], 11);
    std::set<std::string> completed;
    for (const auto& o : c->events().of("completedOrder"))
      completed.insert(o["status"].get<std::string>() + " " +
                       o["completedStatus"].get<std::string>());
    EXPECT_EQ(completed,
              (std::set<std::string>{"Cancelled Cancelled by Trader", "Filled Filled Size: 1"}));
    std::map<std::string, double> summary;
    for (const auto& s : c->events().of("accountSummary")) {
      EXPECT_EQ(s["currency"], "USD");
      summary[s["tag"]] = std::stod(s["value"].get<std::string>());
    }
    const double commission = c->events().of("commissionAndFeesReport").at(0)["commission"];
    EXPECT_NEAR(summary["TotalCashValue"], 1'000'000 - exec["price"].get<double>() - commission,
                0.011);
    const auto single = c->events().of("pnlSingle").at(0);
    EXPECT_EQ(single["pos"], "1");
    EXPECT_GT(single["value"].get<double>(), 0);
    // Figures of one moment (the position's value moves with the clock between requests).
    EXPECT_GT(summary["GrossPositionValue"], 0);
    EXPECT_NEAR(summary["NetLiquidation"],
                summary["TotalCashValue"] + summary["GrossPositionValue"], 0.02);
    server.reset();
  }
}

// Positions and account updates multi stay subscribed: a later fill reports its position and
// the new values, with no second end message; a cancel stops them.
TEST_F(AccountRequestsTest, PositionsAndAccountMultiFollowFillsUntilCancelled) {
  start(false);
  auto c = connect(1);
  const tws::Contract aapl = contract("AAPL", "STK", "SMART", "USD");
  c->client().reqPositions();
  c->client().reqAccountUpdatesMulti(5, "", "", false);
  // The positions request went out first on the same connection, so once this end message is in,
  // its answer has been given too and the empty check below means something.
  ASSERT_FALSE(c->events().wait("accountUpdateMultiEnd").empty());
  EXPECT_TRUE(c->events().of("position").empty()) << "nothing traded yet";
  c->client().placeOrder(1, aapl, order("BUY", "MKT", 10));
  const auto pos = c->events().wait("position");
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0]["position"], "10");
  EXPECT_FALSE(c->events()
                   .wait("accountUpdateMulti", 1, 5s,
                         [&](const Json& e) {
                           // Skips a value still at "0.00" from before the fill and accepts the
                           // one that includes the new shares.
                           return e["key"] == "GrossPositionValue" && e["value"] != "0.00";
                         })
                   .empty());
  c->client().cancelPositions();
  c->client().cancelAccountUpdatesMulti(5);
  c->client().reqCurrentTime();  // answered after both cancels
  ASSERT_FALSE(c->events().wait("currentTime").empty());
  // Counted after the time reply, so updates sent before the cancels took effect are already
  // included and cannot be mistaken for late ones.
  const std::size_t multi = c->events().of("accountUpdateMulti").size();
  c->client().placeOrder(2, aapl, order("BUY", "MKT", 5));
  ASSERT_FALSE(c->events().wait("commissionAndFeesReport", 2).empty());
  // Acts as a marker again: anything the second fill had sent to these subscriptions would be in
  // the log before this reply.
  c->client().reqCurrentTime();
  ASSERT_EQ(c->events().wait("currentTime", 2).size(), 2u);
  // Still the single report from the first fill, although the second one changed the position.
  EXPECT_EQ(c->events().of("position").size(), 1u);
  EXPECT_EQ(c->events().of("accountUpdateMulti").size(), multi);
  EXPECT_EQ(c->events().of("positionEnd").size(), 1u);
  EXPECT_EQ(c->events().of("accountUpdateMultiEnd").size(), 1u);
}

// As TWS reports a position: its contract names the listing exchange, not the exchange it was
// ordered on (none for a future); a stock's average cost holds its commission, a future's is
// the price times its multiplier.
TEST_F(AccountRequestsTest, APositionNamesItsPrimaryExchangeAndAStocksCostItsCommission) {
  start(false);
  auto c = connect(1);
  struct Case {
    int order_id;
    tws::Contract contract;
    double quantity;
    const char* exchange;
    double multiplier;
    bool commission_in_cost;
  };
  const Case cases[] = {{1, contract("AAPL", "STK", "SMART", "USD"), 10, "NASDAQ", 1, true},
                        {2, contract("1157", "STK", "SEHK", "HKD"), 2000, "SEHK", 1, true},
                        {3, contract("ES", "FUT", "CME", "USD", "20270319"), 1, "", 50, false}};
  for (const auto& k : cases) {
    c->client().placeOrder(k.order_id, k.contract, order("BUY", "MKT", k.quantity));
    ASSERT_EQ(
        c->events().wait("commissionAndFeesReport", static_cast<std::size_t>(k.order_id)).size(),
        static_cast<std::size_t>(k.order_id));
  }
  c->client().reqPositions();
  ASSERT_FALSE(c->events().wait("positionEnd").empty());
  c->client().reqAccountUpdates(true, "DU1234567");
  ASSERT_FALSE(c->events().wait("accountDownloadEnd").empty());
  for (const auto& k : cases) {
    SCOPED_TRACE(k.contract.symbol);
    const auto of_order = [&](const Json& e) { return e["orderId"] == k.order_id; };
    const auto exec = c->events().wait("execDetails", 1, 5s, of_order).at(0);
    const auto exec_id = exec["execId"];
    double commission = 0;
    for (const auto& r : c->events().of("commissionAndFeesReport"))
      if (r["execId"] == exec_id) commission = r["commission"];
    ASSERT_GT(commission, 0);
    const double cost = exec["price"].get<double>() * k.multiplier +
                        (k.commission_in_cost ? commission / k.quantity : 0);
    const auto symbol = [&](const Json& e) { return e["symbol"] == k.contract.symbol; };
    const auto position = c->events().wait("position", 1, 5s, symbol).at(0);
    EXPECT_EQ(position["exchange"], k.exchange);
    EXPECT_NEAR(position["avgCost"].get<double>(), cost, 1e-6);
    const auto portfolio = c->events().wait("updatePortfolio", 1, 5s, symbol).at(0);
    EXPECT_EQ(portfolio["primaryExchange"], k.exchange);
    EXPECT_NEAR(portfolio["averageCost"].get<double>(), cost, 1e-6);
  }
}

// TWS refreshes the account every three minutes with no fill (here every 50 ms): account
// updates send their values, portfolio and time again with no second end; a summary sends
// the rows that changed (the market moves the net liquidation, never the account type),
// each batch closed by its end; unsubscribed, nothing more comes.
TEST_F(AccountRequestsTest, AccountUpdatesAndSummariesRefreshWithoutFills) {
  Scenario s;
  s.account_refresh = 50ms;
  s.replay_start = 1'797'912'600;
  s.replay_speed = 600;  // ten market seconds a refresh
  SimTest::start(std::move(s));
  auto c = connect(1);
  c->client().placeOrder(1, contract("AAPL", "STK", "SMART", "USD"), order("BUY", "MKT", 100));
  ASSERT_FALSE(c->events().wait("commissionAndFeesReport").empty());
  c->client().reqAccountUpdates(true, "DU1234567");
  c->client().reqAccountSummary(7, "All", "AccountType,NetLiquidation");
  ASSERT_GE(c->events().wait("updateAccountTime", 4, 10s).size(), 4u);
  ASSERT_GE(c->events().wait("accountSummaryEnd", 3, 10s).size(), 3u);
  c->client().reqAccountUpdates(false, "DU1234567");
  c->client().cancelAccountSummary(7);
  c->client().reqCurrentTime();  // answered after both
  ASSERT_FALSE(c->events().wait("currentTime").empty());

  const auto events = c->events().events();
  EXPECT_EQ(c->events().of("accountDownloadEnd").size(), 1u);
  EXPECT_GE(c->events().of("updatePortfolio").size(), 4u);
  std::size_t account_types = 0, net_liquidations = 0;
  std::string last_cb;
  for (const auto& e : events) {
    if (e["cb"] == "accountSummary") {
      account_types += e["tag"] == "AccountType";
      net_liquidations += e["tag"] == "NetLiquidation";
    }
    // A summary's batch is never empty.
    if (e["cb"] == "accountSummaryEnd" && e["reqId"] == 7) {
      EXPECT_EQ(last_cb, "accountSummary");
    }
    if (e["cb"] == "accountSummary" || e["cb"] == "accountSummaryEnd") last_cb = e["cb"];
  }
  EXPECT_EQ(account_types, 1u) << "unchanged, sent once";
  EXPECT_GE(net_liquidations, 3u);
  const auto sizes = [&] {
    return std::make_pair(c->events().of("updateAccountTime").size(),
                          c->events().of("accountSummary").size());
  };
  const auto before = sizes();
  std::this_thread::sleep_for(testing::kQuiet);
  EXPECT_EQ(sizes(), before) << "refreshes after unsubscribing";
}

TEST_F(AccountRequestsTest, AutoOpenOrdersAreForClientZeroOnly) {
  start(false);
  auto zero = connect(0);
  zero->client().reqAutoOpenOrders(true);
  EXPECT_FALSE(zero->events().wait("openOrderEnd").empty());
  auto other = connect(3);
  other->client().reqAutoOpenOrders(true);
  // Client 3 gets an error, and its text must name the client id that is allowed.
  const auto refused =
      other->events().wait("error", 1, 5s, [](const Json& e) { return e["code"] == 321; });
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0]["text"].get<std::string>().find("client id 0"), std::string::npos);
}

// Client 1 buys a bitcoin and leaves; client 2, away when that happened, sells AAPL (routed
// SMART, filled on NASDAQ). Every filter field narrows the executions client 2 gets.
TEST_F(AccountRequestsTest, ExecutionFilterNarrowsByEveryField) {
  start(false);
  {
    // The inner scope closes client 1's connection before client 2 exists, so order 30 can be
    // found later only if the server keeps executions beyond the session that made them.
    auto first = connect(1);
    first->client().placeOrder(30, contract("BTC", "CRYPTO", "PAXOS", "USD"),
                               order("BUY", "MKT", 1));
    ASSERT_FALSE(first->events().wait("commissionAndFeesReport").empty());
  }
  auto c = connect(2);
  c->client().placeOrder(40, contract("AAPL", "STK", "SMART", "USD"), order("SELL", "MKT", 10));
  ASSERT_FALSE(c->events().wait("commissionAndFeesReport").empty());

  // Starts from a default filter and lets the caller set fields, which keeps each row of the table
  // to the fields it tests.
  const auto filter = [](std::function<void(tws::ExecutionFilter&)> set) {
    tws::ExecutionFilter f;
    set(f);
    return f;
  };
  // The expected ids are compared as a list, so the order matters too: 30 filled before 40.
  struct Case {
    const char* name;
    tws::ExecutionFilter filter;
    std::vector<long> order_ids;
  };
  const Case cases[] = {
      {"no filter", {}, {30, 40}},
      {"client id 1", filter([](auto& f) { f.clientId = 1; }), {30}},
      {"client id 2", filter([](auto& f) { f.clientId = 2; }), {40}},
      {"account", filter([](auto& f) { f.acctCode = "DU1234567"; }), {30, 40}},
      {"another account", filter([](auto& f) { f.acctCode = "DU999"; }), {}},
      {"symbol, any case", filter([](auto& f) { f.symbol = "aapl"; }), {40}},
      {"sec type", filter([](auto& f) { f.secType = "CRYPTO"; }), {30}},
      {"exchange of the fill", filter([](auto& f) { f.exchange = "NASDAQ"; }), {40}},
      {"exchange routed to", filter([](auto& f) { f.exchange = "SMART"; }), {40}},
      {"side BUY", filter([](auto& f) { f.side = "BUY"; }), {30}},
      {"side SELL", filter([](auto& f) { f.side = "SELL"; }), {40}},
      {"time before both", filter([](auto& f) { f.time = "20000101 00:00:00"; }), {30, 40}},
      {"time in UTC, after both", filter([](auto& f) { f.time = "20990101-00:00:00"; }), {}},
      {"every field at once",
       filter([](auto& f) {
         // Fields combine as "and": all seven must hold for order 40 to pass. The time here names
         // its zone, the third spelling in the table after plain local time and the dashed UTC
         // form.
         f.clientId = 2;
         f.acctCode = "DU1234567";
         f.symbol = "AAPL";
         f.secType = "STK";
         f.exchange = "NASDAQ";
         f.side = "SELL";
         f.time = "20000101 00:00:00 US/Eastern";
       }),
       {40}},
  };
  int req_id = 100;
  for (const auto& k : cases) {
    // A fresh id for each case, 101 to 114, keeps its answers apart from earlier ones in the same
    // log and clear of the 200 used below.
    ++req_id;
    c->client().reqExecutions(req_id, k.filter);
    // The end message is expected even when nothing matches, as for the unknown account.
    ASSERT_FALSE(
        c->events()
            .wait("execDetailsEnd", 1, 5s, [&](const Json& e) { return e["reqId"] == req_id; })
            .empty())
        << k.name;
    std::vector<long> got;
    for (const auto& e : c->events().of("execDetails"))
      if (e["reqId"] == req_id) got.push_back(e["orderId"]);
    EXPECT_EQ(got, k.order_ids) << k.name;
  }
  // A time the simulator cannot read is refused, with nothing else sent for the request.
  c->client().reqExecutions(200, filter([](auto& f) { f.time = "yesterday"; }));
  const auto refused =
      c->events().wait("error", 1, 5s, [](const Json& e) { return e["id"] == 200; });
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["code"], 321);
}

}  // namespace
}  // namespace twssim
