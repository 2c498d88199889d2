// The simulator driven through our EClient over loopback, as the gateway drives it: what it
// answers, and each scenario control (withheld answers, fixed ids, altered or repeated
// contract data, pushed bars, ticks, order reports in a chosen order, injected errors,
// dropped connections, the recording).
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

#include "sim/price_model.h"
#include "sim/record_file.h"
#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using testing::aapl;
using testing::Connection;
using testing::contract;
using testing::expect_refused;
using testing::Json;
using testing::kQuiet;
using namespace std::chrono_literals;

// Two clients connect side by side and each must get the complete greeting for itself: the account
// list, its next valid id, then the eight farm notices in the listed order. A third connection
// reusing a client id that is still in use must be turned away without harming the rule that ids
// are unique.
TEST_F(SimTest, HandshakeThenFarmNoticesForEveryClientOfItsOwn) {
  Scenario s;
  s.account.id = "DU777";
  start(std::move(s));
  auto a = connect(1);
  auto b = connect(2);
  // The farms of the built-in instruments: 1157 (Hong Kong), AAPL and BTC.USD (US), EUR.USD
  // (forex), ES (US futures, their history from the US HMDS farm).
  const std::vector<std::pair<int, std::string>> farms{
      {2104, "Market data farm connection is OK:usfarm"},
      {2104, "Market data farm connection is OK:hfarm"},
      {2104, "Market data farm connection is OK:cashfarm"},
      {2104, "Market data farm connection is OK:usfuture"},
      {2106, "HMDS data farm connection is OK:ushmds"},
      {2106, "HMDS data farm connection is OK:hkhmds"},
      {2106, "HMDS data farm connection is OK:cashhmds"},
      {2158, "Sec-def data farm connection is OK:secdefnj"}};
  for (auto* c : {a.get(), b.get()}) {
    const auto events = c->events().events();
    // The count is asserted before any indexing: 2 greeting events plus 8 notices make exactly 10,
    // so an extra or missing notice stops the test here instead of shifting the comparisons below.
    ASSERT_EQ(events.size(), 2 + farms.size());
    EXPECT_EQ(events[0]["cb"], "managedAccounts");
    EXPECT_EQ(events[0]["accounts"], "DU777");
    EXPECT_EQ(events[1]["cb"], "nextValidId");
    for (std::size_t n = 0; n < farms.size(); ++n) {
      EXPECT_EQ(events[2 + n]["code"], farms[n].first) << n;
      EXPECT_EQ(events[2 + n]["text"], farms[n].second) << n;
      // The id -1 marks a notice that belongs to no request, which is how the client tells these
      // from errors about something it asked for.
      EXPECT_EQ(events[2 + n]["id"], -1) << n;
    }
  }
  const auto ids = server->clients();
  // Compared as sets because the order in which the server lists its clients is not part of what
  // is promised.
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()), (std::set<int>{1, 2}));
  // Client id 2 is still held by b, so this connection has to receive error 326 and then be
  // closed. Both waits look at the third connection's own events.
  auto third = std::make_unique<Connection>(server->port(), 2);
  EXPECT_FALSE(
      third->events().wait("error", 1, 5s, [](const Json& e) { return e["code"] == 326; }).empty());
  EXPECT_FALSE(third->events().wait("connectionClosed", 1, 5s).empty());
}

// Each case asks for a contract by name and compares the local symbols that come back, in order.
// The ES request without an expiry matches two futures, ESH7 and then ESM7, while naming 20270319
// narrows it to the first.
TEST_F(SimTest, ContractDetailsMatchLikeTwsAndNoMatchIsError200WithoutEnd) {
  start();
  auto c = connect(1);
  struct Case {
    tws::Contract request;
    std::vector<std::string> local_symbols;
  };
  const Case cases[] = {
      {contract("1157", "STK", "SEHK", "HKD"), {"1157"}},
      {aapl(), {"AAPL"}},
      {contract("EUR", "CASH", "IDEALPRO", "USD"), {"EUR.USD"}},
      {contract("BTC", "CRYPTO", "PAXOS", "USD"), {"BTC.USD"}},
      {contract("ES", "FUT", "CME", "USD", "20270319"), {"ESH7"}},
      {contract("ES", "FUT", "CME", "USD"), {"ESH7", "ESM7"}},
  };
  int req_id = 100;
  for (const auto& k : cases) {
    // Incremented before use, so the cases run as requests 101 to 106. The connection keeps the
    // events of earlier cases, and the distinct id is what lets the loop below pick out the
    // current case's rows.
    ++req_id;
    c->client().reqContractDetails(req_id, k.request);
    // The end marker comes after the last match, so once it has arrived the rows for this id are
    // complete and can be compared as a whole list.
    auto end = c->events().wait("contractDetailsEnd", 1, 5s,
                                [&](const Json& e) { return e["reqId"] == req_id; });
    ASSERT_EQ(end.size(), 1u) << k.request.symbol;
    std::vector<std::string> got;
    for (const auto& d : c->events().of("contractDetails")) {
      if (d["reqId"] != req_id) continue;
      got.push_back(d["localSymbol"]);
      EXPECT_EQ(d["symbol"], k.request.symbol);
      EXPECT_EQ(d["secType"], k.request.secType);
      EXPECT_EQ(d["exchange"], k.request.exchange);
      EXPECT_EQ(d["currency"], k.request.currency);
      EXPECT_GT(d["conId"].get<long>(), 0);
      EXPECT_GT(d["minTick"].get<double>(), 0);
      EXPECT_FALSE(d["longName"].get<std::string>().empty());
      EXPECT_FALSE(d["timeZoneId"].get<std::string>().empty());
      EXPECT_FALSE(d["tradingHours"].get<std::string>().empty());
    }
    EXPECT_EQ(got, k.local_symbols);
  }
  // ESH7 was delivered twice above, once for the dated request and once for the open one, so this
  // finds an event already received. Either copy would carry the same expiry and multiplier.
  const auto es = c->events().wait("contractDetails", 1, 1s,
                                   [](const Json& e) { return e["localSymbol"] == "ESH7"; });
  EXPECT_EQ(es.front()["expiry"], "20270319");
  EXPECT_EQ(es.front()["multiplier"], "50");

  // The symbol, type and exchange are those of a known stock and just the currency is wrong, which
  // must be enough for no match. In the check that follows, the first 200 is the request id and
  // the second the error code.
  c->client().reqContractDetails(200, contract("1157", "STK", "SEHK", "USD"));
  expect_refused(*c, 200, 200, "No security definition has been found for the request");
  // A missing event can be asserted only after giving a late one time to arrive; without the pause
  // the loop could pass simply by looking too early.
  std::this_thread::sleep_for(kQuiet);
  for (const auto& e : c->events().of("contractDetailsEnd")) EXPECT_NE(e["reqId"], 200);
}

// Rules that withhold an answer are installed before the client connects, which shows that they
// act on the requests and not on the handshake: the next valid id of the greeting still arrives,
// while the reply to reqIds does not.
TEST_F(SimTest, ControlWithholdsAnswersUntilTheRuleIsCleared) {
  start();
  server->add_rule(rule(R"({"on": "reqIds", "answer": false})"));
  server->add_rule(rule(R"({"on": "reqContractDetails", "answer": false})"));
  auto c = connect(1);
  c->client().reqIds(-1);
  c->client().reqContractDetails(5, aapl());
  // Once the second request is recorded, the server has also read the reqIds sent before it on the
  // same connection. The silence that follows therefore means withheld answers and not requests
  // still under way.
  ASSERT_TRUE(server->wait_recorded("reqContractDetails", 1, 5s));
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(c->events().of("nextValidId").size(), 1u) << "only the handshake's";
  EXPECT_TRUE(c->events().of("contractDetails").empty());
  server->clear_rules();
  c->client().reqIds(-1);
  // Two in total: the handshake's and the answer to the request made after clearing. The request
  // swallowed earlier is not answered late, or there would be a third.
  EXPECT_EQ(c->events().wait("nextValidId", 2).size(), 2u);
}

// With the id fixed at 7, an order numbered 30 must not move it. Normally the next id would become
// 31, so the order is filled first and the ids are asked for afterwards.
TEST_F(SimTest, ControlFixedNextValidIdEvenAfterOrders) {
  Scenario s;
  s.fixed_next_valid_id = 7;
  start(std::move(s));
  auto c = connect(1);
  c->client().placeOrder(30, aapl(), order("BUY", "MKT", 1));
  c->events().wait("commissionAndFeesReport");
  for (int n = 0; n < 3; ++n) c->client().reqIds(-1);
  // One id from the handshake and three from the requests make four; checking them together covers
  // both paths by which the id reaches a client.
  const auto ids = c->events().wait("nextValidId", 4);
  ASSERT_EQ(ids.size(), 4u);
  for (const auto& e : ids) EXPECT_EQ(e["orderId"], 7);
}

// Order ids belong to a client id, as in TWS: each client id's next id is past the highest
// it used, kept across its reconnects; another client id may use the same id for its own.
TEST_F(SimTest, EachClientIdKeepsItsOwnNextOrderId) {
  start();
  // The count is cumulative for one connection, handshake included, so callers pass 1 for the
  // greeting and 2 after one reqIds. A wrong number of events gives -1, which is no valid order
  // id, so the caller's comparison fails instead of back() reading an empty list.
  const auto last_id = [](Connection& c, std::size_t count) {
    const auto ids = c.events().wait("nextValidId", count);
    return ids.size() == count ? ids.back()["orderId"].get<long>() : -1L;
  };
  const auto fills = [](Connection& c) {
    return c.events().wait("commissionAndFeesReport").size();
  };
  auto one = connect(1);
  auto two = connect(2);
  EXPECT_EQ(last_id(*two, 1), 1);
  one->client().placeOrder(40, aapl(), order("BUY", "MKT", 1));
  EXPECT_EQ(fills(*one), 1u);
  two->client().placeOrder(7, aapl(), order("BUY", "MKT", 1));
  EXPECT_EQ(fills(*two), 1u);
  // Both ids are asked for after both orders have filled. Client 1 used 40 and must get 41, client
  // 2 used 7 and must get 8; a counter shared between them would give 41 to both.
  one->client().reqIds(-1);
  two->client().reqIds(-1);
  EXPECT_EQ(last_id(*one, 2), 41);
  EXPECT_EQ(last_id(*two, 2), 8);
  // Client 2's own order 40 is not client 1's.
  two->client().placeOrder(40, aapl(), order("SELL", "MKT", 1));
  EXPECT_EQ(two->events().wait("commissionAndFeesReport", 2).size(), 2u);
  EXPECT_EQ(two->events()
                .wait("orderStatus", 1, 5s,
                      [](const Json& e) { return e["orderId"] == 40 && e["status"] == "Filled"; })
                .size(),
            1u);

  // A reconnect starts where the client id left off; a new client id at the first id.
  reconnect(one, 1);
  EXPECT_EQ(last_id(*one, 1), 41);
  auto three = connect(3);
  EXPECT_EQ(last_id(*three, 1), 1);
}

// An order sent with transmit false and never followed by a transmitting one ends with its
// connection: the same client id's next connection sending an order of its group (or its
// parent's id) trades only what it sent itself.
TEST_F(SimTest, AnUntransmittedOrderEndsWithItsConnection) {
  start_fast();
  auto one = connect(1);
  // A market order, so that if it outlived its connection and were released it would fill at once.
  // Through the shared group that fill would cancel order 21, which makes the leak visible in the
  // checks at the end.
  auto held = order("BUY", "MKT", 5);
  held.transmit = false;
  held.ocaGroup = "G1";
  held.ocaType = 1;
  one->client().placeOrder(20, aapl(), held);
  auto parent = order("BUY", "LMT", 5, 1.0);
  parent.transmit = false;
  one->client().placeOrder(30, aapl(), parent);
  one->client().reqCurrentTime();  // the simulator has read both orders
  ASSERT_FALSE(one->events().wait("currentTime").empty());
  reconnect(one, 1);
  // A buy limit of 1.0 lies far below the market, so this order should rest as Submitted. It
  // transmits and uses the same group name as the held order, which is the event that could
  // wrongly release order 20.
  auto same_group = order("BUY", "LMT", 5, 1.0);
  same_group.ocaGroup = "G1";
  same_group.ocaType = 1;
  one->client().placeOrder(21, aapl(), same_group);
  // The child names parent 30, which was sent on the earlier connection and never transmitted. Its
  // arrival must not bring that parent back, so neither id 30 nor a fill may show up.
  auto child = order("SELL", "LMT", 5, 1000.0);
  child.parentId = 30;
  one->client().placeOrder(31, aapl(), child);
  // The request serves as a barrier: it is sent after both orders, so by the time its end marker
  // arrives the reports caused by those orders are in, and the absence checks below mean
  // something.
  one->client().reqExecutions(7, tws::ExecutionFilter{});
  ASSERT_FALSE(one->events().wait("execDetailsEnd").empty());
  // Events without an order id, such as farm notices, are skipped first. What remains must not
  // mention 20 or 30 in any callback, be it a status, an open order or an execution.
  for (const auto& e : one->events().events()) {
    if (!e.contains("orderId")) continue;
    EXPECT_NE(e["orderId"], 20) << e;
    EXPECT_NE(e["orderId"], 30) << e;
  }
  EXPECT_TRUE(one->events().of("execDetails").empty());
  EXPECT_EQ(
      one->events()
          .wait("orderStatus", 1, 5s,
                [](const Json& e) { return e["orderId"] == 21 && e["status"] == "Submitted"; })
          .size(),
      1u)
      << "the new order works, not cancelled by the forgotten one's fill";
}

// A bracket whose take-profit and stop-loss are both marketable once the parent fills: one
// leg fills, the other is cancelled; the position goes back to flat, never short.
TEST_F(SimTest, ABracketsMarketableLegsFillOnlyOne) {
  start_fast();
  auto c = connect(1);
  auto parent = order("BUY", "MKT", 10);
  parent.transmit = false;
  // A sell limit of 1.0 is below the market, so it can fill as soon as the parent has. The stop at
  // 100000 is above the market, so a sell stop is triggered at once too; both legs want to trade
  // at the same moment.
  auto take_profit = order("SELL", "LMT", 10, 1.0);
  take_profit.parentId = 10;
  take_profit.transmit = false;
  // Unlike the other two, this order does not switch transmit off. Being the last one sent, it
  // releases the whole bracket, which is why the sending order 10, 11, 12 matters.
  auto stop_loss = order("SELL", "STP", 10);
  stop_loss.auxPrice = 100000;
  stop_loss.parentId = 10;
  c->client().placeOrder(10, aapl(), parent);
  c->client().placeOrder(11, aapl(), take_profit);
  c->client().placeOrder(12, aapl(), stop_loss);
  c->client().reqExecutions(7, tws::ExecutionFilter{});
  c->client().reqPositions();
  ASSERT_FALSE(c->events().wait("positionEnd").empty());
  // Filtering on request 7 keeps the executions listed in answer to reqExecutions and leaves out
  // the live reports of the same fills. The set shows which orders traded: the parent and the
  // take-profit.
  std::set<int> filled;
  for (const auto& e : c->events().of("execDetails"))
    if (e["reqId"] == 7) filled.insert(e["orderId"].get<int>());
  EXPECT_EQ(filled, (std::set<int>{10, 11}));
  for (const auto& e : c->events().of("orderStatus"))
    EXPECT_EQ(e["parentId"], e["orderId"] == 10 ? 0 : 10) << e;
  // Buying 10 and selling 10 leaves one row with position 0, since a position that has been closed
  // is still reported. Had the stop-loss filled as well, the row would read -10.
  const auto positions = c->events().of("position");
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["position"], "0");
  EXPECT_EQ(
      c->events()
          .wait("error", 1, 5s, [](const Json& e) { return e["id"] == 12 && e["code"] == 202; })
          .size(),
      1u);
}

// Scripted messages replace the usual answer. Each rule is tied to one request id through its
// match, so two different distortions run on the same connection: changed fields for request 1, a
// repeated row for request 2.
TEST_F(SimTest, ControlContractDataThatDiffersOrComesTwice) {
  start();
  server->add_rule(rule(R"({"on": "reqContractDetails", "match": {"reqId": 1}, "answer": false,
      "send": [{"contract_details": {"override": {"exchange": "NYSE", "currency": "EUR"}}},
               {"contract_details_end": {}}]})"));
  // An empty contract_details object changes nothing, so it sends the data of the contract the
  // request names. Writing it twice gives the exact duplicate compared at the end.
  server->add_rule(rule(R"({"on": "reqContractDetails", "match": {"reqId": 2}, "answer": false,
      "send": [{"contract_details": {}}, {"contract_details": {}}, {"contract_details_end": {}}]})"));
  auto c = connect(1);
  c->client().reqContractDetails(1, aapl());
  c->client().reqContractDetails(2, contract("1157", "STK", "SEHK", "HKD"));
  c->events().wait("contractDetailsEnd", 2);
  const auto details = c->events().of("contractDetails");
  // One row for the first request and two for the second. The indexes below rely on the requests
  // being answered in the order they were sent.
  ASSERT_EQ(details.size(), 3u);
  EXPECT_EQ(details[0]["reqId"], 1);
  EXPECT_EQ(details[0]["exchange"], "NYSE");
  EXPECT_EQ(details[0]["currency"], "EUR");
  EXPECT_EQ(details[0]["symbol"], "AAPL");  // only the chosen fields differ
  EXPECT_EQ(details[1]["localSymbol"], "1157");
  EXPECT_EQ(details[1], details[2]);
}

// The rules push chosen bars and ticks in place of the price model. The script leaves out the
// request id, which the server takes from the triggering request: 11 for the bars and 12 for the
// ticks.
TEST_F(SimTest, ControlPushesGivenBarsAndTicks) {
  start();
  server->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false, "send": [
      {"realtime_bar": {"time": 1798000000, "open": 6.5, "high": 6.6, "low": 6.4, "close": 6.55,
                        "volume": 1200, "wap": 6.52, "count": 9}},
      {"realtime_bar": {"time": 1798000005, "open": 6.55, "high": 6.55, "low": 6.5, "close": 6.5,
                        "volume": 400, "wap": 6.51, "count": 3}}]})"));
  server->add_rule(rule(R"({"on": "reqMktData", "answer": false, "send": [
      {"tick_price": {"field": 1, "price": 6.49, "size": 2000}},
      {"tick_size": {"field": 3, "size": 800}}]})"));
  auto c = connect(1);
  c->client().reqRealTimeBars(11, contract("1157", "STK", "SEHK", "HKD"), 5, "TRADES", false, {});
  c->client().reqMktData(12, contract("1157", "STK", "SEHK", "HKD"), "", false, false, {});
  const auto bars = c->events().wait("realtimeBar", 2);
  ASSERT_EQ(bars.size(), 2u);
  // The whole event is compared so that a swapped or dropped field cannot slip through. Volume and
  // wap are strings here because the client holds them as decimals, while the prices are plain
  // numbers.
  EXPECT_EQ(bars[0], Json::parse(R"({"cb": "realtimeBar", "id": 11, "time": 1798000000, "open": 6.5,
      "high": 6.6, "low": 6.4, "close": 6.55, "volume": "1200", "wap": "6.52", "count": 9})"));
  EXPECT_EQ(bars[1]["time"], 1798000005);
  const auto prices = c->events().wait("tickPrice");
  ASSERT_EQ(prices.size(), 1u);
  EXPECT_EQ(prices[0]["id"], 12);
  EXPECT_EQ(prices[0]["field"], 1);
  EXPECT_EQ(prices[0]["price"], 6.49);
  const auto sizes = c->events().wait("tickSize", 2);
  ASSERT_EQ(sizes.size(), 2u);  // the size inside the bid tick, then the pushed one
  EXPECT_EQ(sizes[0]["size"], "2000");
  EXPECT_EQ(sizes[1]["field"], 3);
  EXPECT_EQ(sizes[1]["size"], "800");
  // The one scripted tick is already in, so the pause is there to catch the price model should it
  // start streaming for the same request.
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(c->events().of("tickPrice").size(), 1u) << "the model streamed despite the rule";
}

TEST_F(SimTest, ControlOrderReportsInAGivenOrder) {
  start();
  // The execution arrives before anything carries the permanent id.
  server->add_rule(rule(R"({"on": "placeOrder", "answer": false, "send": [
      {"execution": {"execId": "e-1", "shares": 200, "price": 6.5, "cumQty": 200, "avgPrice": 6.5,
                     "permId": 0}},
      {"order_status": {"status": "Filled", "filled": 200, "remaining": 0, "avgFillPrice": 6.5,
                        "permId": 4242}},
      {"open_order": {"permId": 4242, "status": "Filled"}},
      {"commission": {"execId": "e-1", "commission": 18.5, "currency": "HKD"}}]})"));
  // The script names neither the order nor the contract, so the checks on order id 9 and symbol
  // 1157 show that both are filled in from the placeOrder message that set the rule off.
  auto c = connect(1);
  c->client().placeOrder(9, contract("1157", "STK", "SEHK", "HKD"), order("BUY", "MKT", 200));
  c->events().wait("commissionAndFeesReport");
  // From here on this local hides the fixture's order() helper, so no further order can be built
  // in this scope. The loop keeps just the four report callbacks, leaving the greeting and farm
  // notices out of the comparison.
  std::vector<std::string> order;
  for (const auto& e : c->events().events())
    if (e["cb"] == "execDetails" || e["cb"] == "orderStatus" || e["cb"] == "openOrder" ||
        e["cb"] == "commissionAndFeesReport")
      order.push_back(e["cb"]);
  EXPECT_EQ(order, (std::vector<std::string>{"execDetails", "orderStatus", "openOrder",
                                             "commissionAndFeesReport"}));
  const auto exec = c->events().of("execDetails").at(0);
  EXPECT_EQ(exec["orderId"], 9);
  EXPECT_EQ(exec["execId"], "e-1");
  EXPECT_EQ(exec["symbol"], "1157");
  EXPECT_EQ(c->events().of("openOrder").at(0)["permId"], 4242);
  EXPECT_EQ(c->events().of("commissionAndFeesReport").at(0)["commission"], 18.5);
}

// Covers three ways of causing trouble: an error sent unasked to a chosen client, an error in
// answer to a request followed by a dropped connection, and a direct drop. After each one the
// sessions not aimed at must go on.
TEST_F(SimTest, ControlInjectsErrorsAndDropsConnections) {
  start();
  server->add_rule(rule(R"({"on": "reqMktData", "match": {"reqId": 66}, "answer": false,
      "send": [{"error": {"code": 354, "message": "Requested market data is not subscribed."}}],
      "drop": true})"));
  auto a = connect(1);
  auto b = connect(2);
  server->send(
      1,
      Json::parse(
          R"({"error": {"id": -1, "code": 1100, "message": "Connectivity between IB and TWS has been lost."}})"));
  auto lost = a->events().wait("error", 1, 5s, [](const Json& e) { return e["code"] == 1100; });
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0]["id"], -1);
  EXPECT_EQ(lost[0]["text"], "Connectivity between IB and TWS has been lost.");

  // The rule sends error 354 and then drops the connection. The error has to reach the client
  // before the close, so the test waits for the two in that order.
  a->client().reqMktData(66, aapl(), "", false, false, {});
  auto refused = a->events().wait("error", 1, 5s, [](const Json& e) { return e["code"] == 354; });
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["id"], 66);
  EXPECT_EQ(a->events().wait("connectionClosed").size(), 1u);

  // A scripted message that cannot be built is reported by the server; the session goes on.
  server->send(2, Json::parse(R"({"contract_details": {"conId": 424242}})"));
  // The answer to this request proves that client 2's session survived the unusable message. It
  // also comes after that message, so the check for contract details does not look too early.
  b->client().reqIds(-1);
  EXPECT_EQ(b->events().wait("nextValidId", 2).size(), 2u);
  EXPECT_TRUE(b->events().of("contractDetails").empty());

  // The number is the client id and not a position in a list, so this closes b. Connecting client
  // 3 afterwards shows that the listener outlives its sessions.
  server->drop(2);
  EXPECT_EQ(b->events().wait("connectionClosed").size(), 1u);
  auto c = connect(3);  // the server goes on
  c->client().reqIds(-1);
  EXPECT_EQ(c->events().wait("nextValidId", 2).size(), 2u);
}

TEST_F(SimTest, ControlRecordsEveryDecodedClientMessage) {
  Scenario s;
  const std::string path =
      ::testing::TempDir() + "twssim_record." + std::to_string(::getpid()) + ".jsonl";
  // The process id in the name keeps parallel runs apart, but ids are reused, so a file left by an
  // earlier run is removed before the server opens the path.
  std::remove(path.c_str());
  s.record_path = path;
  start(std::move(s));
  auto c = connect(4);
  c->client().reqHistoricalData(21, contract("ES", "FUT", "CME", "USD", "20270319"), "", "3600 S",
                                "1 min", "TRADES", 0, 1, false, {});
  c->client().placeOrder(22, aapl(), order("SELL", "LMT", 5, 1000.5));
  c->client().cancelOrder(22, {});
  // cancelOrder is the last message sent, so once it is recorded the three before it are too:
  // startApi, reqHistoricalData, placeOrder and cancelOrder make the four entries expected.
  ASSERT_TRUE(server->wait_recorded("cancelOrder", 1, 5s));
  const auto rec = server->recorded();
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_EQ(rec[0]["msg"], "startApi");
  EXPECT_EQ(rec[1]["msg"], "reqHistoricalData");
  EXPECT_EQ(rec[1]["clientId"], 4);
  EXPECT_EQ(rec[1]["durationStr"], "3600 S");
  EXPECT_EQ(rec[1]["barSizeSetting"], "1 min");
  EXPECT_EQ(rec[1]["contract"]["lastTradeDateOrContractMonth"], "20270319");
  EXPECT_EQ(rec[2]["order"]["lmtPrice"], 1000.5);
  EXPECT_EQ(rec[2]["order"]["totalQuantity"], "5");
  EXPECT_EQ(rec[3]["orderId"], 22);
  // The file is read while the server is still running, so a recorded message has to be on disk
  // and not merely in a buffer by the time wait_recorded returns.
  std::ifstream file(path);
  std::string header;
  ASSERT_TRUE(std::getline(file, header));
  EXPECT_EQ(header, kRecordingHeader) << "marks the file as a recording";
  std::vector<Json> lines;
  // The header line has been taken off already, and each remaining line must parse on its own as
  // one JSON object. The list must then equal the recording kept in memory, in content and in
  // order.
  for (std::string line; std::getline(file, line);) lines.push_back(Json::parse(line));
  EXPECT_EQ(lines, rec);
}

// Follows one forex stream through its life: the data type notices, the quotes, a switch to
// delayed data that must not affect it, the cancel, a second cancel refused with 300, and an
// unknown symbol refused with 200.
TEST_F(SimTest, MarketDataStreamsQuotesAndAnswersTheDataType) {
  Scenario s;
  s.tick_interval = 10ms;
  start(std::move(s));
  auto c = connect(1);
  c->client().reqMarketDataType(1);
  c->client().reqMktData(5, contract("EUR", "CASH", "IDEALPRO", "USD"), "", false, false, {});
  // The first notice answers reqMarketDataType and carries id -1; the second comes with the
  // subscription and carries its id 5.
  const auto types = c->events().wait("marketDataType", 2);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0], Json::parse(R"({"cb": "marketDataType", "id": -1, "type": 1})"));
  EXPECT_EQ(types[1], Json::parse(R"({"cb": "marketDataType", "id": 5, "type": 1})"));
  // Quote updates: a moved price is a price tick (and its size tick), a moved size alone a
  // size tick, so every update brings a size tick.
  ASSERT_GE(c->events().wait("tickSize", 30).size(), 30u);
  const auto ticks = c->events().of("tickPrice");
  // The latest bid is remembered and compared whenever an ask arrives, so the checks need the bid
  // to be sent before the ask of the same update. With a stale bid, or the initial 0, the spread
  // would not come to the expected 0.00005.
  double bid = 0, ask = 0;
  std::set<int> fields;
  for (const auto& t : ticks) {
    fields.insert(t["field"].get<int>());
    if (t["field"] == 1) bid = t["price"];
    if (t["field"] == 2) {
      ask = t["price"];
      EXPECT_LT(bid, ask);
      EXPECT_NEAR(ask - bid, 0.00005, 1e-9);
    }
  }
  // The day's high, low, close and open come once beside the quotes; no last: forex is
  // quoted, never traded.
  EXPECT_EQ(fields, (std::set<int>{1, 2, 6, 7, 9, 14})) << "forex is quoted, never traded";
  // Asking for delayed data leaves a stream whose live data the account has live.
  c->client().reqMarketDataType(3);
  // The event list only grows, so the number so far is taken as a base and ten more ticks are
  // awaited. That guarantees the checks below see ticks sent after the change of data type.
  const auto now = c->events().of("tickSize").size();
  ASSERT_GE(c->events().wait("tickSize", now + 10).size(), now + 10);
  // Fields 4 and 5 are the last price and last size, which forex quotes do not have. The delayed
  // counterparts of the live fields start at 66, so a smaller number means the tick is still live.
  for (const char* cb : {"tickPrice", "tickSize"}) {
    for (const auto& t : c->events().of(cb)) {
      EXPECT_NE(t["field"].get<int>(), 4) << t;
      EXPECT_NE(t["field"].get<int>(), 5) << t;
      EXPECT_LT(t["field"].get<int>(), 66) << "a live stream stays live: " << t;
    }
  }
  c->client().cancelMktData(5);
  // A fatal assertion inside a helper leaves just that helper, so the macro is needed to end this
  // test as well if the stream does not stop.
  ASSERT_NO_FATAL_FAILURE(expect_stopped(*c, "cancelMktData", "tickPrice"));
  c->client().cancelMktData(5);  // no longer streaming
  expect_refused(*c, 5, 300);
  c->client().reqMktData(6, contract("XYZ", "STK", "SMART", "USD"), "", false, false, {});
  expect_refused(*c, 6, 200);
}

// How many decimals the shortest text that reads back to `v` has ("6.52" has 2; binary
// noise such as "6.5200000000000005" has 16). The client parses the wire text exactly, so
// this is the decimals of the text on the wire.
int shortest_decimals(double v) {
  // Without a precision argument to_chars writes the shortest digits that read back to the same
  // double, and the fixed format rules out an exponent. For 6.52 the text has 4 characters with
  // the point at index 1, giving 4 - 1 - 1 = 2 decimals; a whole number has no point and gives 0.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  const std::string text(buf, end);
  const auto point = text.find('.');
  return point == std::string::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

bool on_grid(double price, double tick) {
  // The tolerance is measured in ticks, not in money. 6.52 / 0.01 may miss 652 by binary noise and
  // still passes, while 6.525 / 0.01 is 652.5, half a tick away, and fails.
  const double ticks = price / tick;
  return std::abs(ticks - std::round(ticks)) < 1e-6;
}

// Gathers prices from the quotes, live bars, historical bars and order reports of five
// instruments, then puts them all through the same two checks: a whole multiple of the tick, and
// no more decimals than the tick calls for.
TEST_F(SimTest, PricesGoOutOnTheTickGridInTheirShortestText) {
  Scenario s;
  s.replay_start = 1'798'000'002;
  s.replay_speed = 100;  // a 5-second bar every 50 ms
  s.tick_interval = 20ms;
  s.orders.partial_fills = 3;  // the average of several fills is computed, not copied
  start(std::move(s));
  auto c = connect(1);
  struct Case {
    tws::Contract contract;
    double tick;
    int decimals;
    const char* bars;
    double quantity;  // three whole lots for the three fills
  };
  // Ticks whose multiples are rarely exact in binary: 6.52 is 652 * 0.01 plus noise.
  const Case cases[] = {
      {contract("1157", "STK", "SEHK", "HKD"), 0.01, 2, "TRADES", 6000},
      {aapl(), 0.01, 2, "TRADES", 30},
      {contract("EUR", "CASH", "IDEALPRO", "USD"), 0.00005, 5, "MIDPOINT", 30000},
      {contract("BTC", "CRYPTO", "PAXOS", "USD"), 0.25, 2, "AGGTRADES", 3},
      {contract("ES", "FUT", "CME", "USD", "20270319"), 0.25, 2, "TRADES", 3},
  };
  const long n = static_cast<long>(std::size(cases));
  // Everything is requested first and checked in a second loop, so the five instruments run at the
  // same time. The ids lie in bands of a hundred (100 + k ticks, 200 + k bars, 300 + k history,
  // 400 + k orders), so an id alone tells the stream and the instrument.
  for (long k = 0; k < n; ++k) {
    const Case& x = cases[k];
    c->client().reqMktData(100 + k, x.contract, "", false, false, {});
    c->client().reqRealTimeBars(200 + k, x.contract, 5, x.bars, false, {});
    c->client().reqHistoricalData(300 + k, x.contract, "", "7200 S", "1 min", x.bars, 0, 2, false,
                                  {});
    c->client().placeOrder(400 + k, x.contract, order(k % 2 ? "SELL" : "BUY", "MKT", x.quantity));
  }
  for (long k = 0; k < n; ++k) {
    const Case& x = cases[k];
    const std::string name = x.contract.symbol;
    // Builds a filter for one id. The inner lambda copies the id, because it is used after the
    // outer call has returned.
    const auto in = [](long id) { return [id](const Json& e) { return e["id"] == id; }; };
    const auto ticks = c->events().wait("tickPrice", 30, 5s, in(100 + k));
    ASSERT_GE(ticks.size(), 30u) << name;
    const auto bars = c->events().wait("realtimeBar", 2, 5s, in(200 + k));
    ASSERT_GE(bars.size(), 2u) << name;
    ASSERT_EQ(c->events().wait("historicalDataEnd", 1, 5s, in(300 + k)).size(), 1u) << name;
    const auto done = c->events().wait("orderStatus", 1, 5s, [&](const Json& e) {
      return e["orderId"] == 400 + k && e["status"] == "Filled";
    });
    ASSERT_EQ(done.size(), 1u) << name;

    // Each price is stored with a label so that a failure in the final loop names the field it
    // came from.
    std::vector<std::pair<std::string, double>> prices;
    for (const auto& t : ticks) prices.emplace_back("tick", t["price"]);
    for (const auto& b : bars)
      for (const char* f : {"open", "high", "low", "close"}) prices.emplace_back(f, b[f]);
    std::size_t historical = 0;
    for (const auto& b : c->events().of("historicalData")) {
      if (b["id"] != 300 + k) continue;
      ++historical;
      for (const char* f : {"open", "high", "low", "close"}) prices.emplace_back(f, b[f]);
    }
    // 7200 seconds of one-minute bars are about 120; asking for more than 100 leaves room at the
    // edges yet still proves that the whole span was sent.
    EXPECT_GT(historical, 100u) << name;
    std::size_t fills = 0;
    for (const auto& e : c->events().of("execDetails")) {
      if (e["orderId"] != 400 + k) continue;
      // The averages go through the grid check too, so the three fills must not average to a value
      // between ticks: 6.52, 6.52 and 6.53 would give 6.5233... and fail both checks.
      ++fills;
      prices.emplace_back("execution price", e["price"]);
      prices.emplace_back("execution avgPrice", e["avgPrice"]);
    }
    EXPECT_EQ(fills, 3u) << name;
    for (const auto& e : c->events().of("orderStatus")) {
      if (e["orderId"] != 400 + k || e["status"] != "Filled") continue;
      prices.emplace_back("avgFillPrice", e["avgFillPrice"]);
      prices.emplace_back("lastFillPrice", e["lastFillPrice"]);
    }
    for (const auto& [what, price] : prices) {
      EXPECT_GT(price, 0) << name << " " << what;
      EXPECT_TRUE(on_grid(price, x.tick)) << name << " " << what << " " << price;
      EXPECT_LE(shortest_decimals(price), x.decimals) << name << " " << what << " " << price;
    }
  }
}

TEST_F(SimTest, RealtimeBarsAreFiveSecondBarsOnBoundaries) {
  Scenario s;
  // Two seconds past a five-second boundary on purpose: 1798000000 divides by 5, so the replay
  // begins inside a bar and the server has to align the bars itself instead of counting from the
  // start.
  s.replay_start = 1'798'000'002;
  s.replay_speed = 100;  // a 5-second bar every 50 ms
  start(std::move(s));
  auto c = connect(1);
  // AGGTRADES is what a crypto pair's bars are asked for.
  c->client().reqRealTimeBars(8, contract("BTC", "CRYPTO", "PAXOS", "USD"), 5, "AGGTRADES", false,
                              {});
  const auto bars = c->events().wait("realtimeBar", 4);
  ASSERT_EQ(bars.size(), 4u);
  // The first bar is the one that ends after the request (setup may take a few simulated
  // seconds at this speed); each later one follows it by five seconds.
  EXPECT_GE(bars[0]["time"].get<long>(), 1'798'000'000);
  EXPECT_LE(bars[0]["time"].get<long>(), 1'798'000'000 + 60);
  for (std::size_t k = 0; k < bars.size(); ++k) {
    // A multiple of five shows the alignment, and the exact gap of five seconds to the bar before
    // shows that none is skipped or repeated.
    EXPECT_EQ(bars[k]["time"].get<long>() % 5, 0);
    if (k > 0) {
      EXPECT_EQ(bars[k]["time"].get<long>() - bars[k - 1]["time"].get<long>(), 5);
    }
    EXPECT_LE(bars[k]["low"].get<double>(), bars[k]["high"].get<double>());
  }
  c->client().cancelRealTimeBars(8);
  struct Refused {
    long id;
    int bar_size;
    const char* what_to_show;
  };
  // Each request has one fault and is otherwise valid: a bar size of 30 with an accepted kind,
  // then the accepted size of 5 with an unsupported kind. Both must be refused with 321 under
  // their own id.
  for (const Refused r : {Refused{9, 30, "MIDPOINT"}, Refused{10, 5, "VOLUME"}}) {
    c->client().reqRealTimeBars(r.id, contract("BTC", "CRYPTO", "PAXOS", "USD"), r.bar_size,
                                r.what_to_show, false, {});
    const auto err =
        c->events().wait("error", 1, 5s, [&](const Json& e) { return e["id"] == r.id; });
    ASSERT_EQ(err.size(), 1u) << r.what_to_show;
    EXPECT_EQ(err[0]["code"], 321);
  }
}

TEST_F(SimTest, HistoricalBarsHonourTheRequestThenEnd) {
  start();
  auto c = connect(1);
  // 3000 seconds of five-minute bars are 3000 / 300 = 10. Bars are dated by their start, so with
  // the end at 12:00 the first reads 11:10 and the last 11:55, not 12:00.
  c->client().reqHistoricalData(31, contract("1157", "STK", "SEHK", "HKD"),
                                "20261222 12:00:00 Asia/Hong_Kong", "3000 S", "5 mins", "TRADES", 0,
                                1, false, {});
  const auto end = c->events().wait("historicalDataEnd");
  ASSERT_EQ(end.size(), 1u);
  EXPECT_EQ(end[0]["end"], "20261222 12:00:00 Asia/Hong_Kong");
  const auto bars = c->events().of("historicalData");
  ASSERT_EQ(bars.size(), 10u);
  EXPECT_EQ(bars.front()["date"], "20261222 11:10:00 Asia/Hong_Kong");
  EXPECT_EQ(bars.back()["date"], "20261222 11:55:00 Asia/Hong_Kong");

  c->client().reqHistoricalData(32, contract("EUR", "CASH", "IDEALPRO", "USD"), "", "60 D", "1 day",
                                "MIDPOINT", 0, 1, false, {});
  EXPECT_EQ(c->events().wait("historicalDataEnd", 2).size(), 2u);
  std::size_t days = 0;
  for (const auto& b : c->events().of("historicalData")) {
    if (b["id"] != 32) continue;
    ++days;
    // Daily bars carry a bare date of eight characters, such as 20261222, without the time and
    // zone that the intraday bars above have.
    EXPECT_EQ(b["date"].get<std::string>().size(), 8u);
  }
  EXPECT_EQ(days, 60u);

  // Seven minutes is not a bar size that can be asked for, so the request must end in error 162.
  c->client().reqHistoricalData(33, contract("1157", "STK", "SEHK", "HKD"), "", "3600 S", "7 mins",
                                "TRADES", 0, 1, false, {});
  expect_refused(*c, 33, 162);
}

TEST_F(SimTest, KeptUpToDateHistoryUpdatesUntilCancelled) {
  Scenario s;
  s.replay_start = 1'798'000'000;
  s.replay_speed = 100;  // an update every 50 ms
  start(std::move(s));
  auto c = connect(1);
  // The last flag keeps the request open: the history and its end marker come first, and updates
  // then follow under the same id until it is cancelled.
  c->client().reqHistoricalData(41, aapl(), "", "600 S", "1 min", "TRADES", 0, 1, true, {});
  ASSERT_EQ(c->events().wait("historicalDataEnd").size(), 1u);
  const auto updates = c->events().wait("historicalDataUpdate", 3);
  ASSERT_EQ(updates.size(), 3u);
  for (const auto& u : updates) EXPECT_EQ(u["id"], 41);
  c->client().cancelHistoricalData(41);
  ASSERT_NO_FATAL_FAILURE(expect_stopped(*c, "cancelHistoricalData", "historicalDataUpdate"));
  c->client().cancelHistoricalData(41);  // finished: TWS no longer knows it
  expect_refused(*c, 41, 366);
  // An end time together with updates is refused, as TWS refuses it.
  c->client().reqHistoricalData(42, aapl(), "20261222 12:00:00 Asia/Hong_Kong", "600 S", "1 min",
                                "TRADES", 0, 1, true, {});
  expect_refused(*c, 42, 321);
}

// Takes three orders through their outcomes: a market order filled in two parts, a resting limit
// order that is cancelled, and a limit price off the tick grid that is rejected.
TEST_F(SimTest, OrdersFillCancelAndRejectLikeTws) {
  Scenario s;
  s.orders.partial_fills = 2;
  start(std::move(s));
  auto c = connect(1);
  c->client().placeOrder(50, aapl(), order("BUY", "MKT", 100));
  const auto fills = c->events().wait("commissionAndFeesReport", 2);
  ASSERT_EQ(fills.size(), 2u);
  std::vector<std::string> statuses;
  for (const auto& e : c->events().of("orderStatus")) statuses.push_back(e["status"]);
  // The second Submitted is the report of the first partial fill, when part of the order is still
  // open; the second fill completes it and gives Filled.
  EXPECT_EQ(statuses,
            (std::vector<std::string>{"PreSubmitted", "Submitted", "Submitted", "Filled"}));
  const auto opens = c->events().of("openOrder");
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0]["status"], "PreSubmitted");
  EXPECT_EQ(opens[1]["status"], "Submitted");
  EXPECT_EQ(opens[0]["localSymbol"], "AAPL");
  EXPECT_EQ(opens[0]["account"], "DU1234567");
  const long long perm = opens[0]["permId"];
  EXPECT_GT(perm, 0);
  const auto execs = c->events().of("execDetails");
  ASSERT_EQ(execs.size(), 2u);
  EXPECT_NE(execs[0]["execId"], execs[1]["execId"]);
  // cumQty counts the order's fills so far, so the second execution shows the full 100 and not its
  // own share.
  EXPECT_EQ(execs[1]["cumQty"], "100");
  EXPECT_EQ(execs[0]["permId"], perm);
  EXPECT_EQ(execs[0]["side"], "BOT");
  // A commission report names no order in these checks; the execution id is the link, so each
  // report must match the execution in the same position.
  EXPECT_EQ(fills[0]["execId"], execs[0]["execId"]);
  EXPECT_EQ(fills[1]["execId"], execs[1]["execId"]);

  c->client().placeOrder(51, aapl(), order("SELL", "LMT", 10, 10000));
  // Waiting for Submitted makes sure the cancel meets a working order. The sell limit of 10000 is
  // far above the market, so the order cannot fill in the meantime.
  c->events().wait("orderStatus", 1, 5s,
                   [](const Json& e) { return e["orderId"] == 51 && e["status"] == "Submitted"; });
  c->client().cancelOrder(51, {});
  const auto cancelled = c->events().wait("orderStatus", 1, 5s,
                                          [](const Json& e) { return e["status"] == "Cancelled"; });
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0]["orderId"], 51);
  // The last open order received is order 51's, and it must have a permanent id of its own,
  // different from that of order 50.
  EXPECT_NE(c->events().of("openOrder").back()["permId"], perm);

  // ES moves in steps of 0.25, and 5000.1 / 0.25 = 20000.4 is no whole number of ticks, so the
  // order is refused with 110. The loop after the pause confirms that it never got a status
  // either.
  c->client().placeOrder(52, contract("ES", "FUT", "CME", "USD", "20270319"),
                         order("BUY", "LMT", 1, 5000.1));
  expect_refused(*c, 52, 110);
  std::this_thread::sleep_for(kQuiet);
  for (const auto& e : c->events().of("orderStatus")) EXPECT_NE(e["orderId"], 52);
}

TEST_F(SimTest, LimitOrderFillsWhenTheMarketComesToIt) {
  const std::int64_t t0 = 1'798'000'000;
  Scenario s;
  s.replay_start = t0;
  s.replay_speed = 50;  // the market step looks every 100 ms, i.e. every 5 s simulated
  start(std::move(s));
  // A limit that the ask reaches in about one second in five over the next few minutes: the
  // market step, looking every five simulated seconds, is all but sure to find one.
  const auto universe = builtin_universe();
  // The index is checked first, because a reordered list of instruments would have the limit
  // worked out from another instrument's prices.
  ASSERT_EQ(universe[1].symbol, "AAPL");
  const PriceModel model(1, universe[1]);
  std::vector<double> asks;
  // Samples 370 seconds, from 30 to 399 after the start; the first 30 are left out because
  // connecting takes some replayed time. The model must price as the server does, or the limit
  // derived here would say nothing about its market.
  for (std::int64_t t = t0 + 30; t < t0 + 400; ++t) asks.push_back(model.quote_at(t, 0).ask);
  std::sort(asks.begin(), asks.end());
  // With 370 sorted asks the index is 370 / 5 = 74, so at least 75 of the sampled seconds have an
  // ask at or below the limit.
  const double limit = asks[asks.size() / 5];

  auto c = connect(1);
  c->client().placeOrder(70, aapl(), order("BUY", "LMT", 10, limit));
  // Ten seconds at 50x are 500 replayed seconds, longer than the sampled stretch that ends at 400,
  // so the wait does not give up before the chances to fill have passed.
  const auto filled = c->events().wait("orderStatus", 1, 10s,
                                       [](const Json& e) { return e["status"] == "Filled"; });
  ASSERT_EQ(filled.size(), 1u) << "limit " << limit << " never filled";
  const auto exec = c->events().wait("execDetails");
  ASSERT_EQ(exec.size(), 1u);
  EXPECT_LE(exec[0]["price"].get<double>(), limit);
  EXPECT_EQ(exec[0]["cumQty"], "10");
}

// The first order is filled before subscribing, so the initial download already has a position to
// show. A later fill must push an update, and one made after unsubscribing must not.
TEST_F(SimTest, AccountUpdatesFollowFillsUntilUnsubscribed) {
  start();
  auto c = connect(1);
  c->client().placeOrder(60, contract("1157", "STK", "SEHK", "HKD"), order("BUY", "MKT", 2000));
  c->events().wait("commissionAndFeesReport");
  c->client().reqAccountUpdates(true, "DU1234567");
  ASSERT_EQ(c->events().wait("accountDownloadEnd").size(), 1u);
  std::set<std::string> keys;
  for (const auto& v : c->events().of("updateAccountValue")) {
    // Key and currency are joined because the same key comes in several currencies: CashBalance
    // must be there for BASE, HKD and USD.
    keys.insert(v["key"].get<std::string>() + "/" + v["currency"].get<std::string>());
    EXPECT_EQ(v["account"], "DU1234567");
  }
  for (const char* k :
       {"CashBalance/BASE", "CashBalance/HKD", "CashBalance/USD", "AvailableFunds/USD",
        "BuyingPower/USD", "MaintMarginReq/USD", "UnrealizedPnL/USD", "RealizedPnL/USD"})
    EXPECT_TRUE(keys.count(k)) << k;
  const auto portfolio = c->events().of("updatePortfolio");
  ASSERT_EQ(portfolio.size(), 1u);
  EXPECT_EQ(portfolio[0]["symbol"], "1157");
  EXPECT_EQ(portfolio[0]["position"], "2000");
  EXPECT_FALSE(c->events().of("updateAccountTime").empty());
  const auto events = c->events().events();
  // The end marker must be the last event received, after the values, the portfolio row and the
  // time it closes off.
  EXPECT_EQ(events.back()["cb"], "accountDownloadEnd");

  c->client().placeOrder(61, contract("1157", "STK", "SEHK", "HKD"), order("BUY", "MKT", 200));
  const auto after = c->events().wait("updatePortfolio", 2);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1]["position"], "2200");

  c->client().reqAccountUpdates(false, "DU1234567");
  // The count of 2 covers the subscribe and the unsubscribe. Waiting for it makes sure the server
  // has read the second before the next order is placed.
  ASSERT_TRUE(server->wait_recorded("reqAccountUpdates", 2, 5s));
  c->client().placeOrder(62, contract("1157", "STK", "SEHK", "HKD"), order("SELL", "MKT", 200));
  // This is the third fill on the connection, and the order really trades; the unchanged number of
  // portfolio updates is then due to the unsubscribing and not to a missing fill.
  c->events().wait("commissionAndFeesReport", 3);
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(c->events().of("updatePortfolio").size(), 2u) << "updates after unsubscribing";
}

TEST_F(SimTest, ExchangeRulesKeepToSessionsAndBoardLots) {
  const auto hk = contract("1157", "STK", "SEHK", "HKD");
  const auto btc = contract("BTC", "CRYPTO", "PAXOS", "USD");
  // Two filters are needed because ticks, bars and errors carry their number as id, while order
  // reports carry it as orderId.
  const auto of_id = [](long id) { return [id](const Json& e) { return e["id"] == id; }; };
  const auto of_order = [](int id) { return [id](const Json& e) { return e["orderId"] == id; }; };
  {
    // Tuesday 2026-12-22 12:10 in Hong Kong: SEHK breaks for lunch, crypto trades on. At 60x
    // the break still lasts 50 s of the test's time.
    Scenario s;
    s.exchange_rules = true;
    s.replay_start = 1'797'912'600;
    s.replay_speed = 60;
    s.tick_interval = 20ms;
    start(std::move(s));
    auto c = connect(1);
    c->client().reqMktData(1, hk, "", false, false, {});
    c->client().reqMktData(2, btc, "", false, false, {});
    c->client().reqRealTimeBars(3, hk, 5, "TRADES", false, {});
    c->client().reqRealTimeBars(4, btc, 5, "AGGTRADES", false, {});
    c->client().placeOrder(60, hk, order("BUY", "MKT", 100));  // half a board lot
    c->client().placeOrder(61, hk, order("BUY", "MKT", 200));
    c->client().placeOrder(62, hk, order("BUY", "LMT", 200, 99));  // above any ask
    c->client().reqHistoricalData(5, hk, "", "1 D", "1 hour", "TRADES", 0, 1, false, {});
    c->client().reqContractDetails(6, hk);
    // The crypto streams are awaited first as proof that the server is running and sending. The
    // zero-second checks on the Hong Kong stock that follow merely look at what has arrived, and
    // would prove nothing without this.
    ASSERT_EQ(c->events().wait("realtimeBar", 3, 5s, of_id(4)).size(), 3u);
    ASSERT_FALSE(c->events().wait("tickPrice", 1, 5s, of_id(2)).empty());
    ASSERT_EQ(
        c->events()
            .wait("orderStatus", 2, 5s, [](const Json& e) { return e["status"] == "Submitted"; })
            .size(),
        2u);
    // SEHK is at lunch: the morning's closing figures once (last, close, bid, ask), no stream.
    EXPECT_EQ(c->events().wait("tickPrice", 1, 0s, of_id(1)).size(), 4u) << "SEHK is at lunch";
    // Nothing may have traded or formed a bar during the break, although order 62 bids 99, above
    // the market, and would otherwise fill at once.
    EXPECT_TRUE(c->events().wait("realtimeBar", 1, 0s, of_id(3)).empty());
    EXPECT_TRUE(c->events().of("execDetails").empty());

    // 100 is half of the 200-share lot, so order 60 is rejected outright and leaves neither an
    // open order nor a status. The two Submitted reports seen above therefore belong to 61 and 62.
    expect_refused(
        *c, 60, 201,
        "Order rejected - reason:The order size 100 is not a multiple of the board lot size "
        "of 200.");
    EXPECT_TRUE(c->events().wait("openOrder", 1, 0s, of_order(60)).empty());
    EXPECT_TRUE(c->events().wait("orderStatus", 1, 0s, of_order(60)).empty());

    const auto details = c->events().wait("contractDetails");
    ASSERT_EQ(details.size(), 1u);
    // Seven calendar days from the 22nd to the 28th. A trading day is two sessions split by the
    // lunch break, while the holiday on the 25th and the weekend after it are each listed as
    // CLOSED.
    EXPECT_EQ(details[0]["tradingHours"],
              "20261222:0930-20261222:1200;20261222:1300-20261222:1600;"
              "20261223:0930-20261223:1200;20261223:1300-20261223:1600;"
              "20261224:0930-20261224:1200;20261224:1300-20261224:1600;"
              "20261225:CLOSED;20261226:CLOSED;20261227:CLOSED;"
              "20261228:0930-20261228:1200;20261228:1300-20261228:1600");

    // "1 D" of hourly bars at 12:10: today's trading day, the first hour from the open.
    ASSERT_EQ(c->events().wait("historicalDataEnd", 1, 5s, of_id(5)).size(), 1u);
    // The first bar is dated 09:30, at the open, and runs just to 10:00; later bars start on the
    // full hour. The 11:00 bar is the last one, since the morning ends at 12:00.
    std::vector<std::string> dates;
    for (const auto& b : c->events().of("historicalData")) dates.push_back(b["date"]);
    EXPECT_EQ(dates, (std::vector<std::string>{"20261222 09:30:00 Asia/Hong_Kong",
                                               "20261222 10:00:00 Asia/Hong_Kong",
                                               "20261222 11:00:00 Asia/Hong_Kong"}));
  }
  {
    // Ten seconds before the afternoon open at 10x: an order placed now waits for it.
    Scenario s;
    s.exchange_rules = true;
    s.replay_start = 1'797'915'590;
    // At 10x the ten seconds left in the break pass in one second of real time, well within the
    // five-second wait for the fill.
    s.replay_speed = 10;
    start(std::move(s));
    auto c = connect(1);
    c->client().reqMktData(1, hk, "", false, false, {});
    c->client().placeOrder(70, hk, order("SELL", "MKT", 400));
    const auto filled = c->events().wait("orderStatus", 1, 5s,
                                         [](const Json& e) { return e["status"] == "Filled"; });
    ASSERT_EQ(filled.size(), 1u);
    const auto exec = c->events().wait("execDetails");
    ASSERT_EQ(exec.size(), 1u);
    // The time is compared as text, which works because year, month, day and clock time stand in
    // that order with fixed widths; a zone name after the seconds would not upset the comparison.
    EXPECT_GE(exec[0]["time"].get<std::string>(), "20261222 13:00:00") << "filled in the break";
    EXPECT_EQ(exec[0]["cumQty"], "400");
    // The first bid is the closing figure sent on subscribing during the break, so a second one
    // shows that the live stream began with the afternoon session.
    const auto bids = c->events().wait(
        "tickPrice", 2, 5s, [](const Json& e) { return e["id"] == 1 && e["field"] == 1; });
    EXPECT_GE(bids.size(), 2u) << "quotes after the open, past the break's closing bid";
  }
}

}  // namespace
}  // namespace twssim
