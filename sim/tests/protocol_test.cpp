// The server side of the protocol over real loopback sockets, with a raw client built on the
// wire codec: the handshake, client ids, and malformed input that must cost only its sender.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>

#include "sim/server.h"
#include "sim/tests/contracts.h"
#include "sim/tests/raw_client.h"
#include "tws/protocol/message_ids.h"
#include "tws/wire/handshake.h"

namespace twssim {
namespace {

using testing::Frame;
using testing::RawClient;
using tws::IN;
using tws::OUT;

tf::PlaceOrder aapl_buy(long id, const char* type, double limit) {
  tf::PlaceOrder m;
  m.orderId = id;
  m.contract = testing::aapl();
  m.order.action = "BUY";
  m.order.orderType = type;
  m.order.lmtPrice = limit;
  m.order.totalQuantity = tws::Decimal::parse("10");
  return m;
}

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override { server->start(); }
  std::unique_ptr<Server> server = std::make_unique<Server>(ServerOptions{});
  std::vector<std::unique_ptr<RawClient>> clients;  // closed before the server stops

  // A client that has seen the start-up as `client_id`, open until the test ends.
  RawClient& connected(int client_id) {
    clients.push_back(std::make_unique<RawClient>(server->port()));
    clients.back()->connect(client_id);
    return *clients.back();
  }

  static int error_code(const Frame& f) { return f.as<tf::ErrorMessage>().errorCode; }
  // The next error report `c` gets carries `code`.
  static void expect_error(RawClient& c, int code) {
    auto f = c.next_of(IN::ERR_MSG);
    ASSERT_TRUE(f) << "no error report";
    EXPECT_EQ(error_code(*f), code);
  }
  // A request the server must still answer: proves the session (and loop) go on.
  static void expect_alive(RawClient& c) {
    tf::ReqIds ids;
    c.send(OUT::REQ_IDS, ids);
    auto f = c.next_of(IN::NEXT_VALID_ID);
    ASSERT_TRUE(f) << "session no longer answers";
  }
};

TEST_F(ProtocolTest, HandshakeSendsIdAccountsAndFarmNotices) {
  RawClient c(server->port());
  const auto frames = c.connect(3);
  ASSERT_GE(frames.size(), 5u);
  // As TWS starts a session: the accounts before the next order id, then the farms: each
  // market data farm (2104), each HMDS farm (2106), the sec-def farm (2158) last.
  EXPECT_EQ(frames[0].msg_id, IN::MANAGED_ACCTS);
  EXPECT_EQ(frames[0].as<tf::ManagedAccounts>().accountsList, "DU1234567");
  EXPECT_EQ(frames[1].msg_id, IN::NEXT_VALID_ID);
  EXPECT_EQ(frames[1].as<tf::NextValidId>().orderId, 1);
  std::vector<int> codes;
  for (std::size_t n = 2; n < frames.size(); ++n) {
    EXPECT_EQ(frames[n].as<tf::ErrorMessage>().id, -1);
    codes.push_back(error_code(frames[n]));
  }
  EXPECT_TRUE(std::is_sorted(codes.begin(), codes.end())) << ::testing::PrintToString(codes);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 2104), 4) << "usfarm hfarm cashfarm usfuture";
  EXPECT_EQ(std::count(codes.begin(), codes.end(), 2106), 3) << "ushmds hkhmds cashhmds";
  EXPECT_EQ(codes.back(), 2158);
  ASSERT_TRUE(server->wait_recorded("startApi", 1, std::chrono::seconds(2)));
  EXPECT_EQ(server->recorded().front()["clientId"], 3);
}

// A request id that still names a live subscription of its kind is refused with 322 and
// TWS's text for that kind; the first subscription goes on under the id.
TEST_F(ProtocolTest, ARequestIdStillSubscribedIs322WithItsKindsText) {
  RawClient& c = connected(1);
  // The request `m` under an id, for AAPL where it names a contract.
  const auto ask = [&](int msg_id, auto m) {
    if constexpr (requires { m.contract; }) m.contract = testing::aapl();
    return std::function<void(long)>([&c, msg_id, m](long id) mutable {
      m.reqId = id;
      c.send(msg_id, m);
    });
  };
  tf::ReqMktDepth depth;
  depth.numRows = 3;
  tf::ReqRealTimeBars bars;
  bars.whatToShow = "TRADES";
  tf::ReqTickByTickData tick_by_tick;
  tick_by_tick.tickType = "BidAsk";
  tf::ReqAccountSummary summary;
  summary.groupName = "All";
  summary.tags = "NetLiquidation";
  struct Case {
    const char* what;
    long id;
    const char* code;
    std::function<void(long)> send;
  };
  const Case cases[] = {
      {"market data", 11, "bW", ask(OUT::REQ_MKT_DATA, tf::ReqMktData{})},
      {"market depth", 12, "bW", ask(OUT::REQ_MKT_DEPTH, depth)},
      {"realtime bars", 13, "bR", ask(OUT::REQ_REAL_TIME_BARS, bars)},
      {"tick by tick", 14, "hF", ask(OUT::REQ_TICK_BY_TICK_DATA, tick_by_tick)},
      {"account summary", 15, "bQ", ask(OUT::REQ_ACCOUNT_SUMMARY, summary)},
  };
  for (const auto& k : cases) {
    k.send(k.id);
    k.send(k.id);
    std::optional<tf::ErrorMessage> refused;
    for (int frames = 0; frames < 10000 && !refused; ++frames) {
      const auto f = c.next();
      ASSERT_TRUE(f) << k.what;
      if (f->msg_id != IN::ERR_MSG) continue;
      const auto e = f->as<tf::ErrorMessage>();
      if (e.errorCode == 322) refused = e;
    }
    ASSERT_TRUE(refused) << k.what;
    EXPECT_EQ(refused->id, k.id) << k.what;
    EXPECT_EQ(refused->errorString, std::string("Error processing request.-'") + k.code +
                                        "' : cause - Duplicate ticker id")
        << k.what;
  }
  // The first market data stream still ticks.
  for (int frames = 0;; ++frames) {
    const auto f = c.next_of(IN::TICK_PRICE);
    ASSERT_TRUE(f && frames < 10000) << "no tick of the first stream";
    if (f->as<tf::TickPrice>().reqId == 11) break;
  }
}

TEST_F(ProtocolTest, NegotiatesTheVersionOrClosesOnABadGreeting) {
  {
    RawClient c(server->port());
    EXPECT_EQ(c.greet("v100..193"), 193);
  }
  {
    RawClient c(server->port());
    EXPECT_EQ(c.greet("v100..200 +PACEAPI"), 193);
  }
  {
    RawClient c(server->port());
    EXPECT_EQ(c.greet("v100..180"), 180);  // a lower version the field lists still cover
  }
  for (const char* range : {"v194..200", "v100..150", "version", "v100..abc"}) {
    RawClient c(server->port());
    std::string g("API\0", 4);
    const auto n = static_cast<std::uint32_t>(std::strlen(range));
    for (int shift : {24, 16, 8, 0}) g.push_back(static_cast<char>(n >> shift));
    c.send_raw(g + range);
    EXPECT_TRUE(c.closed_by_server()) << range;
  }
  RawClient http(server->port());
  http.send_raw("GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(http.closed_by_server());
}

TEST_F(ProtocolTest, ClientIdInUseGets326AndIsClosedWhileTheFirstGoesOn) {
  RawClient first(server->port());
  first.connect(7);
  RawClient second(server->port());
  second.greet();
  tf::StartApi start;
  start.clientId = 7;
  second.send(OUT::START_API, start);
  auto f = second.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(error_code(*f), 326);
  EXPECT_TRUE(second.closed_by_server());
  expect_alive(first);
  // Once the first leaves, its id is free again.
  first.send_raw(std::string());
  RawClient third(server->port());
  ::shutdown(first.fd(), SHUT_RDWR);
  for (int tries = 0; tries < 50; ++tries) {
    const auto ids = server->clients();
    if (std::find(ids.begin(), ids.end(), 7) == ids.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto handshake = third.connect(7);
  ASSERT_FALSE(handshake.empty());
  EXPECT_EQ(handshake.front().msg_id, IN::MANAGED_ACCTS) << "not refused";
  EXPECT_EQ(error_code(handshake.back()), 2158);
}

TEST_F(ProtocolTest, MalformedInputCostsOnlyItsSender) {
  RawClient bystander(server->port());
  bystander.connect(1);
  RawClient& c = connected(2);

  // An unknown message id: an error report, the session goes on.
  c.send_raw(
      std::string("\0\0\0\x04"
                  "777\0",
                  8));
  ASSERT_NO_FATAL_FAILURE(expect_error(c, 505));
  expect_alive(c);

  // A field that is not a number: an error report for that request only.
  c.send_raw(
      std::string("\0\0\0\x0b"
                  "1\0"
                  "11\0"
                  "abc\0"
                  "\0",
                  15));
  ASSERT_NO_FATAL_FAILURE(expect_error(c, 320));
  // A message cut short.
  c.send_raw(
      std::string("\0\0\0\x05"
                  "9\0"
                  "8\0",
                  9));
  ASSERT_NO_FATAL_FAILURE(expect_error(c, 320));
  expect_alive(c);

  // A frame length beyond any limit: the stream is lost, so this client is closed.
  c.send_raw(
      std::string("\xff\xff\xff\xff"
                  "junk",
                  8));
  EXPECT_TRUE(c.closed_by_server());
  expect_alive(bystander);
}

// Found by the request fuzzer: ids beyond int were wrapped into other orders' ids (or, at
// INT_MAX, overflowed), and a size beyond long long was converted to one. Each request is
// refused with an error for the request alone; the session goes on.
TEST_F(ProtocolTest, IdsAndSizesOutOfRangeAreRefusedNotWrapped) {
  RawClient& c = connected(1);
  auto aapl_order = [](long id, const char* quantity) {
    auto m = aapl_buy(id, "MKT", tws::UNSET_DOUBLE);
    m.order.totalQuantity = tws::Decimal::parse(quantity);
    return m;
  };
  struct Case {
    const char* name;
    std::function<void()> send;
    int code;
  };
  const Case cases[] = {
      {"order id 2^32 + 7",
       [&] {
         auto m = aapl_order(4294967303L, "1");
         c.send(OUT::PLACE_ORDER, m);
       },
       320},
      {"cancel of order id 2^32 + 7",
       [&] {
         tf::CancelOrder m;
         m.orderId = 4294967303L;
         c.send(OUT::CANCEL_ORDER, m);
       },
       320},
      {"market data request id below int",
       [&] {
         tf::ReqMktData m;
         m.reqId = -2147483649L;
         m.contract.symbol = "AAPL";
         c.send(OUT::REQ_MKT_DATA, m);
       },
       320},
      {"order size beyond long long",
       [&] {
         auto m = aapl_order(9, "9223372036854775806");
         c.send(OUT::PLACE_ORDER, m);
       },
       321},
  };
  for (const auto& k : cases) {
    k.send();
    std::vector<Frame> skipped;
    auto f = c.next_of(IN::ERR_MSG, std::chrono::seconds(5), &skipped);
    ASSERT_TRUE(f) << k.name;
    EXPECT_EQ(error_code(*f), k.code) << k.name;
    EXPECT_EQ(f->as<tf::ErrorMessage>().id, k.code == 320 ? -1 : 9) << k.name;
    for (const auto& s : skipped) EXPECT_NE(s.msg_id, IN::ORDER_STATUS) << k.name;
  }

  // The largest order id is an order like any other, and the next id does not overflow.
  auto last = aapl_order(2147483647L, "1");
  c.send(OUT::PLACE_ORDER, last);
  auto status = c.next_of(IN::ORDER_STATUS);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->as<tf::OrderStatus>().orderId, 2147483647L);
  tf::ReqIds ids;
  c.send(OUT::REQ_IDS, ids);
  auto next = c.next_of(IN::NEXT_VALID_ID);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->as<tf::NextValidId>().orderId, 2147483647L);
}

// The adjusted-order prices of placeOrder come as the unset number from the broker's own
// clients (and ours) and empty from others; either way the order's prices stay unset, and
// a set one is kept.
TEST_F(ProtocolTest, PlaceOrderReadsTheAdjustedPricesUnsetWhetherEmptyOrTheUnsetNumber) {
  RawClient& c = connected(1);
  tf::PlaceOrder m;
  m.contract.symbol = "AAPL";
  m.contract.secType = "STK";
  m.contract.exchange = "SMART";
  m.contract.currency = "USD";
  m.order.action = "BUY";
  m.order.orderType = "LMT";
  m.order.lmtPrice = 1;  // far below the market: the order rests and is reported open
  m.order.totalQuantity = tws::Decimal::parse("1");
  struct Case {
    const char* text;  // what the five fields carry; nullptr: as our writer writes them
    double read;
  };
  const Case cases[] = {{nullptr, tws::UNSET_DOUBLE}, {"", tws::UNSET_DOUBLE}, {"2.5", 2.5}};
  int order_id = 50;
  for (const auto& k : cases) {
    m.orderId = order_id++;
    tws::wire::Writer w;
    w.begin();
    w(OUT::PLACE_ORDER);
    walk(w, m, 193);
    std::vector<std::string> fields;
    const std::string_view payload = w.payload();
    for (std::size_t at = 0; at < payload.size();) {
      const std::size_t end = payload.find('\0', at);
      fields.emplace_back(payload.substr(at, end - at));
      at = end + 1;
    }
    // The five prices stand 27 fields before the end of a plain order at this version.
    const auto first = fields.end() - 27;
    ASSERT_EQ(std::vector<std::string>(first, first + 5),
              std::vector<std::string>(5, "1.7976931348623157e+308"));
    if (k.text) std::fill(first, first + 5, std::string(k.text));
    w.begin();
    for (const auto& f : fields) w(f);
    c.send_raw(std::string(w.finish()));
    // Each order is reported open more than once (pre-submitted, submitted): take its first.
    tws::Order o;
    while (o.orderId != m.orderId) {
      auto open = c.next_of(IN::OPEN_ORDER);
      ASSERT_TRUE(open) << (k.text ? k.text : "ours");
      o = open->as<tf::OpenOrder>().order;
    }
    for (double v : {o.triggerPrice, o.lmtPriceOffset, o.adjustedStopPrice,
                     o.adjustedStopLimitPrice, o.adjustedTrailingAmount})
      EXPECT_EQ(v, k.read) << (k.text ? k.text : "ours");
  }
}

TEST_F(ProtocolTest, RequestsBeforeStartApiAreRefused) {
  RawClient c(server->port());
  c.greet();
  tf::ReqIds ids;
  c.send(OUT::REQ_IDS, ids);
  auto f = c.next();
  ASSERT_TRUE(f);
  EXPECT_EQ(error_code(*f), 504);
}

TEST(BlastTest, SendsExactlyTheFramesAskedForWithoutBreakingTheStream) {
  // The model streams to the same client meanwhile: both must arrive as whole frames.
  ServerOptions options;
  options.scenario.tick_interval = std::chrono::milliseconds(1);
  Server server(std::move(options));
  server.add_rule(Rule::from_json(nlohmann::json::parse(
      R"({"on": "reqMktData", "send": [{"blast": {"reqIds": [1, 2], "count": 300001}}]})")));
  server.start();
  RawClient c(server.port());
  c.connect(1);
  tf::ReqMktData req;
  req.reqId = 7;
  req.contract.symbol = "AAPL";
  req.contract.secType = "STK";
  req.contract.exchange = "SMART";
  req.contract.currency = "USD";
  c.send(OUT::REQ_MKT_DATA, req);
  std::map<long, int> ticks;
  while (ticks[1] + ticks[2] < 300001 || ticks[7] < 30) {
    auto f = c.next();
    ASSERT_TRUE(f) << "stream ended after " << ticks[1] + ticks[2] << " blast frames";
    if (f->msg_id != IN::TICK_PRICE) continue;
    const auto t = f->as<tf::TickPrice>();
    ASSERT_TRUE(t.reqId == 1 || t.reqId == 2 || t.reqId == 7) << t.reqId;
    ASSERT_GT(t.price, 0);
    ++ticks[t.reqId];
  }
  EXPECT_EQ(ticks[1], 150001);
  EXPECT_EQ(ticks[2], 150000);
  // Nothing more from the blast after its count.
  for (int n = 0; n < 50; ++n) {
    auto f = c.next(std::chrono::milliseconds(100));
    ASSERT_TRUE(f);
    if (f->msg_id == IN::TICK_PRICE) {
      EXPECT_EQ(f->as<tf::TickPrice>().reqId, 7);
    }
  }
}

TEST(ServerAddressTest, BindsLoopbackUnlessAnAddressIsGiven) {
  EXPECT_EQ(ServerOptions{}.address, "127.0.0.1");
  ServerOptions other;
  other.address = "127.0.0.2";
  Server server(std::move(other));
  server.start();
  EXPECT_THROW(RawClient(server.port(), "127.0.0.1"), std::runtime_error);
  RawClient c(server.port(), "127.0.0.2");
  EXPECT_EQ(c.greet(), 193);
  ServerOptions bad;
  bad.address = "localhost:80";
  EXPECT_THROW(Server{std::move(bad)}, std::runtime_error);
}

}  // namespace
}  // namespace twssim

namespace twssim {
namespace {

// The errors (id, code) a client gets up to and including the first of `last_code`, and the
// order statuses (id, status) among them.
struct Heard {
  std::vector<std::pair<long, int>> errors;
  std::vector<std::pair<long, std::string>> statuses;
  std::vector<int> status_client_ids;
};

Heard hear_until(RawClient& c, int last_code, long last_id) {
  Heard h;
  for (;;) {
    std::vector<Frame> skipped;
    const auto f = c.next_of(IN::ERR_MSG, std::chrono::seconds(5), &skipped);
    for (const auto& s : skipped) {
      if (s.msg_id != IN::ORDER_STATUS) continue;
      const auto st = s.as<tf::OrderStatus>();
      h.statuses.emplace_back(st.orderId, st.status);
      h.status_client_ids.push_back(st.clientId);
    }
    if (!f) {
      ADD_FAILURE() << "no error " << last_code << " for " << last_id;
      return h;
    }
    const auto e = f->as<tf::ErrorMessage>();
    h.errors.emplace_back(e.id, e.errorCode);
    if (e.errorCode == last_code && e.id == last_id) return h;
  }
}

using Errors = std::vector<std::pair<long, int>>;

// reqGlobalCancel cancels every working order of every client, each reported to its owner
// (Cancelled, then 202); an order already final gets 161 instead.
TEST_F(ProtocolTest, GlobalCancelCancelsEveryClientsWorkingOrders) {
  RawClient a(server->port()), b(server->port());
  a.connect(1);
  b.connect(2);
  auto resting_a = aapl_buy(5, "LMT", 1.0), filled_a = aapl_buy(6, "MKT", tws::UNSET_DOUBLE);
  auto resting_b = aapl_buy(5, "LMT", 2.0);
  a.send(OUT::PLACE_ORDER, resting_a);
  a.send(OUT::PLACE_ORDER, filled_a);
  b.send(OUT::PLACE_ORDER, resting_b);
  ASSERT_TRUE(a.next_of(IN::EXECUTION_DATA)) << "order 6 filled";
  // The body at server version 193: the operator and the manual order indicator.
  tws::wire::Writer w;
  w.begin();
  w(OUT::REQ_GLOBAL_CANCEL);
  w(std::string());
  w(tws::UNSET_INTEGER);
  a.send_raw(std::string(w.finish()));
  const Heard first_a = hear_until(a, 161, 6);
  EXPECT_EQ(first_a.errors, (Errors{{5, 202}, {6, 161}}));
  EXPECT_EQ(first_a.statuses, (std::vector<std::pair<long, std::string>>{{5, "Cancelled"}}));
  const Heard first_b = hear_until(b, 202, 5);
  EXPECT_EQ(first_b.errors, (Errors{{5, 202}}));
  ASSERT_FALSE(first_b.statuses.empty());
  EXPECT_EQ(first_b.statuses.back(), (std::pair<long, std::string>{5, "Cancelled"}));
  // Nothing works any more: a second global cancel gives 161 for each order, cancels none.
  a.send_raw(std::string(w.finish()));
  const Heard second_a = hear_until(a, 161, 6);
  EXPECT_EQ(second_a.errors, (Errors{{5, 161}, {6, 161}}));
  EXPECT_TRUE(second_a.statuses.empty());
  const Heard second_b = hear_until(b, 161, 5);
  EXPECT_EQ(second_b.errors, (Errors{{5, 161}}));
  EXPECT_TRUE(second_b.statuses.empty());
}

// Client 0 sees other clients' orders live and in reqOpenOrders, and may cancel them; its
// reports carry client id 0, the owner's its own.
TEST_F(ProtocolTest, ClientZeroSeesAndCancelsOtherClientsOrders) {
  RawClient zero(server->port()), one(server->port());
  zero.connect(0);
  one.connect(1);
  auto resting = aapl_buy(7, "LMT", 1.0);
  one.send(OUT::PLACE_ORDER, resting);
  const auto live = zero.next_of(IN::ORDER_STATUS);
  ASSERT_TRUE(live) << "client 0 hears client 1's order";
  EXPECT_EQ(live->as<tf::OrderStatus>().orderId, 7);
  EXPECT_EQ(live->as<tf::OrderStatus>().clientId, 0);
  tf::VersionOnly list;
  zero.send(OUT::REQ_OPEN_ORDERS, list);
  std::vector<Frame> listed;
  ASSERT_TRUE(zero.next_of(IN::OPEN_ORDER_END, std::chrono::seconds(5), &listed));
  const auto open = std::find_if(listed.begin(), listed.end(),
                                 [](const Frame& f) { return f.msg_id == IN::OPEN_ORDER; });
  ASSERT_NE(open, listed.end()) << "client 0's open orders list client 1's order";
  EXPECT_EQ(open->as<tf::OpenOrder>().order.orderId, 7);
  EXPECT_EQ(open->as<tf::OpenOrder>().order.clientId, 0);
  tf::CancelOrder cancel;
  cancel.orderId = 7;
  zero.send(OUT::CANCEL_ORDER, cancel);
  const Heard owner = hear_until(one, 202, 7);
  EXPECT_EQ(owner.errors, (Errors{{7, 202}}));
  ASSERT_FALSE(owner.statuses.empty());
  EXPECT_EQ(owner.statuses.back(), (std::pair<long, std::string>{7, "Cancelled"}));
  EXPECT_EQ(owner.status_client_ids.back(), 1);
  const Heard canceller = hear_until(zero, 202, 7);
  ASSERT_FALSE(canceller.statuses.empty());
  EXPECT_EQ(canceller.statuses.back(), (std::pair<long, std::string>{7, "Cancelled"}));
  EXPECT_EQ(canceller.status_client_ids.back(), 0);
  // Another client may not: client 1's cancel of client 2's order finds nothing of its own.
  RawClient two(server->port());
  two.connect(2);
  auto other = aapl_buy(8, "LMT", 1.0);
  two.send(OUT::PLACE_ORDER, other);
  ASSERT_TRUE(two.next_of(IN::ORDER_STATUS));
  cancel.orderId = 8;
  one.send(OUT::CANCEL_ORDER, cancel);
  EXPECT_EQ(hear_until(one, 10147, 8).errors, (Errors{{8, 10147}}));
}

// Every frame up to a reqIds answer: the server handles a client's requests in order, so
// this is everything the requests before it set off.
std::vector<Frame> frames_until_barrier(RawClient& c) {
  tf::ReqIds ids;
  c.send(OUT::REQ_IDS, ids);
  std::vector<Frame> seen;
  EXPECT_TRUE(c.next_of(IN::NEXT_VALID_ID, std::chrono::seconds(5), &seen));
  return seen;
}

// Per order id: its statuses in order ("E" for an execution, "202"/"161" for those errors).
std::map<long, std::vector<std::string>> story(const std::vector<Frame>& frames) {
  std::map<long, std::vector<std::string>> out;
  for (const auto& f : frames) {
    if (f.msg_id == IN::ORDER_STATUS) {
      const auto st = f.as<tf::OrderStatus>();
      out[st.orderId].push_back(st.status);
    } else if (f.msg_id == IN::EXECUTION_DATA) {
      out[f.as<tf::ExecutionData>().execution.orderId].push_back("E");
    } else if (f.msg_id == IN::ERR_MSG) {
      const auto e = f.as<tf::ErrorMessage>();
      out[e.id].push_back(std::to_string(e.errorCode));
    }
  }
  return out;
}

using Story = std::vector<std::string>;

tf::PlaceOrder leg(long id, const char* action, const char* type, double price, long parent,
                   bool transmit) {
  tf::PlaceOrder m = aapl_buy(id, type, type == std::string("LMT") ? price : tws::UNSET_DOUBLE);
  m.order.action = action;
  if (type == std::string("STP")) m.order.auxPrice = price;
  m.order.parentId = parent;
  m.order.transmit = transmit;
  return m;
}

// A bracket under order `id` as TWS wants it sent: the parent buys at 1.0 untransmitted, the
// take-profit (`id` + 1, a limit at `profit`) untransmitted, the stop-loss (`id` + 2, a stop
// at `loss`) transmitting.
struct Bracket {
  tf::PlaceOrder parent, profit, loss;
};
Bracket bracket(long id, double profit, double loss) {
  return {leg(id, "BUY", "LMT", 1.0, 0, false), leg(id + 1, "SELL", "LMT", profit, id, false),
          leg(id + 2, "SELL", "STP", loss, id, true)};
}

// A bracket sent as TWS wants it (parent and take-profit untransmitted, the stop-loss
// transmitting): nothing works before the last leg; the children wait PreSubmitted while
// the parent works, and cancelling the parent cancels them.
TEST_F(ProtocolTest, ABracketsChildrenWaitForTheirParentAndGoWithIt) {
  RawClient& c = connected(1);
  auto [parent, profit, loss] = bracket(10, 100000.0, 0.5);
  c.send(OUT::PLACE_ORDER, parent);
  c.send(OUT::PLACE_ORDER, profit);
  EXPECT_TRUE(story(frames_until_barrier(c)).empty()) << "untransmitted orders are not reported";
  c.send(OUT::PLACE_ORDER, loss);
  auto s = story(frames_until_barrier(c));
  EXPECT_EQ(s[10], (Story{"PreSubmitted", "Submitted"}));
  EXPECT_EQ(s[11], (Story{"PreSubmitted"}));
  EXPECT_EQ(s[12], (Story{"PreSubmitted"}));
  tf::CancelOrder cancel;
  cancel.orderId = 10;
  c.send(OUT::CANCEL_ORDER, cancel);
  s = story(frames_until_barrier(c));
  EXPECT_EQ(s[10], (Story{"Cancelled", "202"}));
  EXPECT_EQ(s[11], (Story{"Cancelled", "202"}));
  EXPECT_EQ(s[12], (Story{"Cancelled", "202"}));
}

// The parent fills (a resting limit raised to a marketable one): its children work, the
// take-profit fills at once and the stop-loss, one-cancels-other, is cancelled: two
// executions, never three.
TEST_F(ProtocolTest, AFilledParentReleasesItsChildrenWhichCancelEachOther) {
  RawClient& c = connected(1);
  auto [parent, profit, loss] = bracket(20, 0.01, 0.01);
  c.send(OUT::PLACE_ORDER, parent);
  c.send(OUT::PLACE_ORDER, profit);
  c.send(OUT::PLACE_ORDER, loss);
  auto s = story(frames_until_barrier(c));
  EXPECT_EQ(s[21], (Story{"PreSubmitted"}));
  EXPECT_EQ(s[22], (Story{"PreSubmitted"}));
  parent.order.lmtPrice = 100000.0;
  parent.order.transmit = true;
  c.send(OUT::PLACE_ORDER, parent);
  s = story(frames_until_barrier(c));
  EXPECT_EQ(s[20], (Story{"Submitted", "Filled", "E"}));
  EXPECT_EQ(s[21], (Story{"PreSubmitted", "Submitted", "Filled", "E"}));
  // The children go one at a time: the take-profit filled, so the stop-loss never works.
  EXPECT_EQ(s[22], (Story{"Cancelled", "202"}));
  // A child of a parent already filled works at once, unless a sibling has filled.
  auto late = leg(23, "SELL", "STP", 0.01, 20, true);
  c.send(OUT::PLACE_ORDER, late);
  EXPECT_EQ(story(frames_until_barrier(c))[23], (Story{"Cancelled", "202"}));
}

// An OCA group of any orders: type 1 cancels the others on a fill, type 3 reduces them by
// the filled amount (a modification to what is left).
TEST_F(ProtocolTest, AnOcaGroupCancelsOrReducesItsOtherOrders) {
  struct Case {
    int oca_type;
    Story resting;
    std::string resting_size;
  };
  for (const Case& k : {Case{1, {"Cancelled", "202"}, "10"}, Case{3, {"Submitted"}, "6"}}) {
    SCOPED_TRACE(k.oca_type);
    auto srv = std::make_unique<Server>(ServerOptions{});
    srv->start();
    RawClient c(srv->port());
    c.connect(1);
    auto resting = aapl_buy(30, "LMT", 0.01);
    auto market = aapl_buy(31, "MKT", tws::UNSET_DOUBLE);
    market.order.totalQuantity = tws::Decimal::parse("4");
    for (auto* m : {&resting, &market}) {
      m->order.ocaGroup = "pair";
      m->order.ocaType = k.oca_type;
    }
    c.send(OUT::PLACE_ORDER, resting);
    frames_until_barrier(c);
    c.send(OUT::PLACE_ORDER, market);
    const auto frames = frames_until_barrier(c);
    auto s = story(frames);
    EXPECT_EQ(s[31], (Story{"PreSubmitted", "Submitted", "Filled", "E"}));
    EXPECT_EQ(s[30], k.resting);
    std::string size = "10";
    for (const auto& f : frames)
      if (f.msg_id == IN::OPEN_ORDER && f.as<tf::OpenOrder>().order.orderId == 30)
        size = f.as<tf::OpenOrder>().order.totalQuantity.to_string();
    EXPECT_EQ(size, k.resting_size);
  }
}

// An order for an account this login does not manage is refused with 321 and never
// works; its own account (named or left empty) trades.
TEST_F(ProtocolTest, AnOrderForAnAccountNotManagedIsRefused) {
  RawClient& c = connected(1);
  auto foreign = aapl_buy(40, "MKT", tws::UNSET_DOUBLE);
  foreign.order.account = "DU7654321";
  c.send(OUT::PLACE_ORDER, foreign);
  const auto frames = frames_until_barrier(c);
  EXPECT_EQ(story(frames)[40], (Story{"321"}));
  for (const auto& f : frames) {
    if (f.msg_id == IN::ERR_MSG) {
      EXPECT_EQ(f.as<tf::ErrorMessage>().errorString,
                "Error validating request.-'bN' : cause - Invalid account code: DU7654321");
    }
  }
  auto own = aapl_buy(41, "MKT", tws::UNSET_DOUBLE);
  own.order.account = "DU1234567";
  c.send(OUT::PLACE_ORDER, own);
  EXPECT_EQ(story(frames_until_barrier(c))[41],
            (Story{"PreSubmitted", "Submitted", "Filled", "E"}));
  tf::VersionOnly positions;
  c.send(OUT::REQ_POSITIONS, positions);
  std::vector<Frame> listed;
  ASSERT_TRUE(c.next_of(IN::POSITION_END, std::chrono::seconds(5), &listed));
  for (const auto& f : listed) {
    if (f.msg_id == IN::POSITION_DATA) {
      EXPECT_EQ(f.as<tf::Position>().position.to_string(), "10") << "only order 41 traded";
    }
  }
}

// The greeting's time may name the zone as TWS on Windows writes it; in the realism mode the
// farms of the other instruments are inactive until asked for (2108, 2107).
TEST(ProtocolStart, GreetingZoneNameAndTheRealismModesInactiveFarms) {
  ServerOptions options;
  options.scenario.time_zone = "Europe/Berlin";
  options.scenario.greeting_zone_name = "Central European Standard Time";
  options.scenario.realism = 5;
  Server srv(std::move(options));
  srv.start();
  RawClient c(srv.port());
  std::string g(tws::wire::kApiPrefix);
  const std::string range = "v100..193";
  for (int shift : {24, 16, 8, 0})
    g.push_back(static_cast<char>(static_cast<std::uint32_t>(range.size()) >> shift));
  c.send_raw(g + range);
  const auto hello = c.next();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->msg_id, 193);
  auto r = hello->reader();
  std::string time;
  r(time);
  EXPECT_EQ(time.size(), 17 + 1 + std::string("Central European Standard Time").size()) << time;
  EXPECT_EQ(time.substr(17), " Central European Standard Time") << time;
  tf::StartApi start;
  start.clientId = 1;
  c.send(OUT::START_API, start);
  std::vector<std::pair<int, std::string>> notices;
  for (;;) {
    const auto f = c.next();
    ASSERT_TRUE(f);
    if (f->msg_id != IN::ERR_MSG) continue;
    const auto e = f->as<tf::ErrorMessage>();
    notices.emplace_back(e.errorCode, e.errorString);
    if (e.errorCode == 2158) break;
  }
  const auto has = [&](int code, const std::string& text) {
    return std::find(notices.begin(), notices.end(), std::make_pair(code, text)) != notices.end();
  };
  EXPECT_TRUE(has(2104, "Market data farm connection is OK:usfarm"));
  EXPECT_TRUE(has(2106, "HMDS data farm connection is OK:ushmds"));
  EXPECT_TRUE(has(2108,
                  "Market data farm connection is inactive but should be available upon "
                  "demand.hfarm"));
  EXPECT_TRUE(has(2107,
                  "HMDS data farm connection is inactive but should be available upon "
                  "demand.hkhmds"));
  EXPECT_TRUE(has(2108,
                  "Market data farm connection is inactive but should be available upon "
                  "demand.cashfarm"));
}

// A cancel that meets its request while the latency model still holds the answer back drops
// the answer, whatever the kind: it never arrives, while the same request not cancelled is
// answered. The uncancelled twins are due after the cancelled ones, so once every twin is in,
// a cancelled answer that was still coming would have come first.
template <class M>
long req_id_of(const Frame& f) {
  return f.as<M>().reqId;
}

TEST(HeldAnswerTest, ACancelDropsTheAnswerTheLatencyModelHoldsBack) {
  ServerOptions options;
  options.scenario.latency = parse_latency("history=300");
  Server server(std::move(options));
  server.start();
  RawClient c(server.port());
  c.connect(1);

  tf::ReqHistoricalData history;
  history.contract = testing::kHk;
  history.durationStr = "1 D";
  history.barSizeSetting = "1 hour";
  history.whatToShow = "TRADES";
  tf::ReqHistogramData histogram;
  histogram.contract = testing::kHk;
  histogram.timePeriod = "3 days";
  tf::ReqHeadTimestamp head;
  head.contract = testing::kHk;
  head.whatToShow = "TRADES";
  // Sends `m`, a request or its cancel, under an id.
  const auto send = [&c]<class M>(int msg_id, M m) {
    return std::function<void(long)>([&c, msg_id, m](long id) mutable {
      m.reqId = id;
      c.send(msg_id, m);
    });
  };
  struct Case {
    const char* cancel;
    std::function<void(long)> request, cancel_it;
    int answer;
    long (*id_of)(const Frame&);
  };
  const Case cases[] = {
      {"cancelHistoricalData", send(OUT::REQ_HISTORICAL_DATA, history),
       send(OUT::CANCEL_HISTORICAL_DATA, tf::CancelById{}), IN::HISTORICAL_DATA,
       req_id_of<tf::HistoricalData>},
      {"cancelHistogramData", send(OUT::REQ_HISTOGRAM_DATA, histogram),
       send(OUT::CANCEL_HISTOGRAM_DATA, tf::ReqById{}), IN::HISTOGRAM_DATA,
       req_id_of<tf::HistogramData>},
      {"cancelHeadTimestamp", send(OUT::REQ_HEAD_TIMESTAMP, head),
       send(OUT::CANCEL_HEAD_TIMESTAMP, tf::ReqById{}), IN::HEAD_TIMESTAMP,
       req_id_of<tf::HeadTimestamp>},
  };
  // Row i: request 10i+1 cancelled at once, request 10i+2 left to be answered.
  const auto row_of = [](long id) { return static_cast<std::size_t>(id / 10 - 1); };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].request(10 * (i + 1) + 1);
    cases[i].cancel_it(10 * (i + 1) + 1);
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) cases[i].request(10 * (i + 1) + 2);

  std::vector<bool> answered(std::size(cases), false);
  for (int frames = 0; std::count(answered.begin(), answered.end(), false) > 0; ++frames) {
    const auto f = c.next();
    ASSERT_TRUE(f && frames < 10000) << "the uncancelled requests were not all answered";
    long id = -1;
    if (f->msg_id == IN::ERR_MSG) id = f->as<tf::ErrorMessage>().id;
    for (const auto& k : cases)
      if (f->msg_id == k.answer) id = k.id_of(*f);
    if (id < 10 || row_of(id) >= std::size(cases)) continue;
    if (id % 10 == 1) {
      ADD_FAILURE() << cases[row_of(id)].cancel << ": its request's answer came after it";
    } else {
      answered[row_of(id)] = true;
    }
  }
}

}  // namespace
}  // namespace twssim
