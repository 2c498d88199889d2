// EClient over real loopback sockets against the scripted FakeTws: handshake, failures
// inside connect, the loop's handling of bad input and throwing callbacks, and
// disconnect from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tws/client/eclient.h"
#include "tws/fields/all.h"
#include "tws/fields/walk.h"
#include "tws/tests/fake_tws.h"
#include "tws/tests/frames.h"
#include "tws/tests/recording_wrapper.h"
#include "tws/tests/sample_records.h"
#include "tws/wire/reader.h"

namespace tws {
namespace {

using namespace std::chrono_literals;
using testing::FakeTws;
using Calls = std::vector<std::string>;
using Frames = std::vector<std::vector<std::string>>;

// Records calls and the thread they arrived on; can wait for a call count.
class Wrapper : public testing::RecordingWrapper {
 public:
  // Polls once a millisecond and returns true as soon as at least `n` calls are recorded, so more
  // may have arrived by then. The long timeout is a limit for failing runs: a passing test leaves
  // the loop as soon as its calls are there.
  bool wait_for_calls(std::size_t n, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (calls().size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Notes the thread before handing the call to the base class. In that order a test that already
  // sees the error in calls() also sees the thread it came on.
  void error(int id, long long t, int code, const std::string& msg,
             const std::string& json) override {
    error_thread = std::this_thread::get_id();
    RecordingWrapper::error(id, t, code, msg, json);
  }
  // Atomic because the reporting thread writes it and the test thread reads it. The default id
  // belongs to no running thread, so a comparison fails if no error ever came.
  std::atomic<std::thread::id> error_thread{};
};

// A connected client with its loop running on a thread of its own.
struct Session {
  // Sets the message rate to 0 before connecting; tests about pacing set a rate of their own
  // afterwards. The loop thread starts only if connect succeeded, so a test has to assert
  // `connected` before it waits for callbacks.
  explicit Session(FakeTws::Options options = {}) : tws(std::move(options)) {
    client.setMaxMessagesPerSecond(0);
    connected = client.connect("127.0.0.1", tws.port(), 7);
    if (connected) loop = std::thread([this] { client.run(); });
  }
  // Disconnects first because that is what makes run() return; joining first would wait for a loop
  // nobody had told to stop. After a failed connect there is no thread, hence the joinable()
  // check.
  ~Session() {
    client.disconnect();
    if (loop.joinable()) loop.join();
  }
  // Member order matters: the server must exist before its port is asked for, and the wrapper
  // before the client that calls into it. Destruction runs the other way, so the client goes
  // before both.
  FakeTws tws;
  Wrapper wrapper;
  EClient client{wrapper};
  bool connected = false;
  // Started in the constructor's body, when all members are built, so run() never sees a half-made
  // session.
  std::thread loop;
};

// Connects `client`, runs its loop while `frames` go out until the first callback, and
// returns what the loop wrote to standard output meanwhile.
std::string loop_output(FakeTws& tws, EClient& client, Wrapper& wrapper, const Frames& frames) {
  // EXPECT and not ASSERT, since GoogleTest's fatal assertions can be used only in functions
  // returning void.
  EXPECT_TRUE(client.connect("127.0.0.1", tws.port(), 1));
  ::testing::internal::CaptureStdout();
  // Standard output is already captured here, so even a report on the very first frame is kept.
  std::thread loop([&] { client.run(); });
  for (const auto& frame : frames) tws.send_frame(frame);
  // Callers put a good message last. The loop handles frames in order, so that message's callback
  // shows that the bad ones before it have been dealt with.
  const bool got = wrapper.wait_for_calls(1);
  client.disconnect();
  // The output is collected only after the join, when the loop thread can no longer write to it.
  loop.join();
  std::string out = ::testing::internal::GetCapturedStdout();
  // Checked last, so that even after a timeout the loop is joined and the capture closed.
  EXPECT_TRUE(got) << "no callback came";
  return out;
}

// Options for a server that follows start-API with the account list (id 15) and the next valid id
// (id 9). A test using them gets two callbacks before any of its own, in that order.
FakeTws::Options with_ids() {
  FakeTws::Options o;
  o.after_start = {{"15", "1", "DU123"}, {"9", "1", "1"}};
  return o;
}

TEST(ClientConnect, HandshakeThenStartApiThenIdsThroughTheLoop) {
  Session s(with_ids());
  ASSERT_TRUE(s.connected);
  EXPECT_TRUE(s.client.isConnected());
  EXPECT_EQ(s.client.serverVersion(), 193);
  EXPECT_EQ(s.client.TwsConnectionTime(), "20240102 10:00:00 EST");
  // The length is given because the text holds NUL bytes: four for "API" and its NUL, four for the
  // big-endian length 9, and nine for "v100..193", 17 in all.
  EXPECT_EQ(s.tws.greeting(), std::string("API\0\0\0\0\x09v100..193", 17));
  // A successful connect does not mean that the server has read start-API yet, so the test waits
  // for the frame before looking at it.
  ASSERT_TRUE(s.tws.wait_for_frames(1));
  // Message id 71, version 2, the client id 7 that Session passes to connect, and an empty last
  // field.
  EXPECT_EQ(s.tws.received().at(0), (std::vector<std::string>{"71", "2", "7", ""}));
  ASSERT_TRUE(s.wrapper.wait_for_calls(2));
  EXPECT_EQ(s.wrapper.calls(), (Calls{"managedAccounts DU123", "nextValidId 1"}));
}

TEST(ClientConnect, ConnectsAgainAfterTheConnectionWasLost) {
  Wrapper wrapper;
  EClient client(wrapper);
  FakeTws first(with_ids());
  ASSERT_TRUE(client.connect("127.0.0.1", first.port(), 1));
  std::thread loop1([&] { client.run(); });
  ASSERT_TRUE(wrapper.wait_for_calls(2));
  // The peer ends this connection, so run() returns by itself and loop1 can be joined without a
  // disconnect.
  first.close_client();
  loop1.join();
  FakeTws second(with_ids());
  // The same client object connects to another server on another port; nothing is reset by hand in
  // between.
  ASSERT_TRUE(client.connect("127.0.0.1", second.port(), 1));
  std::thread loop2([&] { client.run(); });
  // Five calls: two from the first connection, connectionClosed, and two from the second. The
  // final comparison also shows that the disconnect below adds no second connectionClosed.
  ASSERT_TRUE(wrapper.wait_for_calls(5));
  client.disconnect();
  loop2.join();
  EXPECT_EQ(wrapper.calls(), (Calls{"managedAccounts DU123", "nextValidId 1", "connectionClosed",
                                    "managedAccounts DU123", "nextValidId 1"}));
}

TEST(ClientConnect, RequestsGoOutAsFramesTheServerCanRead) {
  Session s;
  ASSERT_TRUE(s.connected);
  Contract c;
  c.symbol = "AAPL";
  c.secType = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  s.client.reqIds(-1);
  s.client.reqMktData(5, c, "", false, false, {});
  s.client.cancelMktData(5);
  // Four frames, as start-API is frame 0 and the three requests follow it as frames 1 to 3.
  ASSERT_TRUE(s.tws.wait_for_frames(4));
  const Frames got = s.tws.received();
  EXPECT_EQ(got[1], (std::vector<std::string>{"8", "1", "-1"}));
  EXPECT_EQ(got[2].at(0), "1");
  // Index 4 because the message id, version, request id and contract id come before the symbol.
  EXPECT_EQ(got[2].at(4), "AAPL");
  EXPECT_EQ(got[3], (std::vector<std::string>{"2", "1", "5"}));
}

// Requests are encoded from the caller's records in place (through reference views); every
// one must read back, through the server's side of the same lists, as exactly what was asked,
// with every text distinct so that two swapped fields cannot pass.
TEST(ClientConnect, EveryRequestReadsBackAsTheCallersRecords) {
  Session s;
  ASSERT_TRUE(s.connected);
  Contract c = testing::aapl_stock();
  // An expiry, strike and right on top of a stock make no real contract, but the server side only
  // reads fields back, and filled fields show more than empty ones.
  c.lastTradeDateOrContractMonth = "20270319";
  c.strike = 12.5;
  c.right = "C";
  c.multiplier = "100";
  c.localSymbol = "AAPL  270319C00012500";
  c.tradingClass = "AAPL";
  c.includeExpired = true;
  c.secIdType = "ISIN";
  c.secId = "US0378331005";
  Order o = testing::limit_buy();
  o.totalQuantity = Decimal::parse("12.5");
  o.tif = "GTC";
  o.account = "DU1234567";
  // At 47 characters this is longer than what common std::string implementations keep inside the
  // object, so the encoder meets text on the heap as well as short inline text.
  o.orderRef = "a-reference-longer-than-the-small-string-buffer";
  o.algoStrategy = "Adaptive";
  o.algoParams = {{"adaptivePriority", "Urgent"}};
  OrderCancel cancel;
  cancel.manualOrderCancelTime = "20261222 10:00:00";
  cancel.extOperator = "ops";
  ExecutionFilter filter;
  filter.clientId = 7;
  filter.acctCode = "DU1234567";
  filter.time = "20261222 09:00:00";
  filter.symbol = "AAPL";
  filter.secType = "STK";
  filter.exchange = "SMART";
  filter.side = "BUY";
  const TagValueList options = {{"option", "1"}};

  // The order of these calls fixes the frame numbers used below: reqContractDetails is frame 1 and
  // reqAccountSummary frame 9. Request ids differ from call to call, except that cancelOrder names
  // the order placed just before it.
  s.client.reqContractDetails(11, c);
  s.client.reqMktData(12, c, "233,236", true, true, options);
  s.client.reqRealTimeBars(13, c, 5, "MIDPOINT", true, options);
  s.client.reqHistoricalData(14, c, "20261222 16:00:00 US/Eastern", "2 D", "5 mins", "TRADES", 1, 2,
                             true, options);
  s.client.placeOrder(15, c, o);
  s.client.cancelOrder(15, cancel);
  s.client.reqExecutions(16, filter);
  s.client.reqAccountUpdates(true, "DU1234567");
  s.client.reqAccountSummary(17, "All", "NetLiquidation,TotalCashValue");
  // Nine requests and the start-API frame before them.
  ASSERT_TRUE(s.tws.wait_for_frames(10));
  const Frames got = s.tws.received();
  // Decodes the frame's body (after its id) through the list, as the server does.
  const auto read = [&](std::size_t i, auto& m) {
    // Leaves out the message id, which is not part of the field list, and joins the rest into a
    // payload again. The payload stays in a local, so it outlives the reader that walks it.
    std::vector<std::string> body(got.at(i).begin() + 1, got.at(i).end());
    const std::string p = testing::payload_of(body);
    wire::Reader r(p);
    // The lists depend on the version; 193 is what the fake server and the client agree on in the
    // handshake test.
    fields::walk(r, m, 193);
    // A field written but not in the list would leave the reader short of the end, even if each
    // value read so far was right.
    EXPECT_TRUE(r.at_end()) << "frame " << i;
  };
  // Compares the fields checked for every request that carries a contract. `includeExpired` and
  // `secId` are checked apart, next to the requests they are expected in.
  const auto same_contract = [&](const Contract& back) {
    EXPECT_EQ(back.conId, c.conId);
    EXPECT_EQ(back.symbol, c.symbol);
    EXPECT_EQ(back.lastTradeDateOrContractMonth, c.lastTradeDateOrContractMonth);
    EXPECT_EQ(back.strike, c.strike);
    EXPECT_EQ(back.right, c.right);
    EXPECT_EQ(back.multiplier, c.multiplier);
    EXPECT_EQ(back.exchange, c.exchange);
    EXPECT_EQ(back.primaryExchange, c.primaryExchange);
    EXPECT_EQ(back.currency, c.currency);
    EXPECT_EQ(back.localSymbol, c.localSymbol);
    EXPECT_EQ(back.tradingClass, c.tradingClass);
  };
  // A request on the caller's contract: read back, with its request id and that contract.
  const auto read_on_contract = [&](std::size_t i, auto& m, long long id) {
    // Needs a record with both `reqId` and `contract`. PlaceOrder is keyed by `orderId`, so it
    // goes through read() and same_contract() separately.
    read(i, m);
    EXPECT_EQ(m.reqId, id) << "frame " << i;
    same_contract(m.contract);
  };

  fields::ReqContractDetails details;
  read_on_contract(1, details, 11);
  EXPECT_TRUE(details.contract.includeExpired);
  EXPECT_EQ(details.contract.secId, c.secId);

  fields::ReqMktData mkt;
  read_on_contract(2, mkt, 12);
  EXPECT_EQ(mkt.version, fields::ReqMktData::kVersion);
  EXPECT_EQ(mkt.genericTickList, "233,236");
  EXPECT_TRUE(mkt.snapshot && mkt.regulatorySnapshot);
  EXPECT_EQ(mkt.mktDataOptions, options);

  fields::ReqRealTimeBars bars;
  read_on_contract(3, bars, 13);
  EXPECT_EQ(bars.barSize, 5);
  EXPECT_EQ(bars.whatToShow, "MIDPOINT");
  EXPECT_TRUE(bars.useRTH);
  EXPECT_EQ(bars.realTimeBarsOptions, options);

  fields::ReqHistoricalData hist;
  read_on_contract(4, hist, 14);
  EXPECT_EQ(hist.endDateTime, "20261222 16:00:00 US/Eastern");
  EXPECT_EQ(hist.durationStr, "2 D");
  EXPECT_EQ(hist.barSizeSetting, "5 mins");
  EXPECT_EQ(hist.whatToShow, "TRADES");
  // Sent as 1 and 2, so the two neighbouring integers cannot trade places unnoticed.
  EXPECT_EQ(hist.useRTH, 1);
  EXPECT_EQ(hist.formatDate, 2);
  EXPECT_TRUE(hist.keepUpToDate);
  EXPECT_EQ(hist.chartOptions, options);

  fields::PlaceOrder place;
  read(5, place);
  EXPECT_EQ(place.orderId, 15);
  same_contract(place.contract);
  EXPECT_EQ(place.contract.secId, c.secId);
  // Compares the whole record with its own ==, so fields this test never set take part too
  // wherever that operator looks at them.
  EXPECT_EQ(place.order, o);

  fields::CancelOrder cancelled;
  read(6, cancelled);
  // The cancel must name the same id, 15, as the placement in the frame before it.
  EXPECT_EQ(cancelled.orderId, 15);
  EXPECT_EQ(cancelled.orderCancel.manualOrderCancelTime, cancel.manualOrderCancelTime);
  EXPECT_EQ(cancelled.orderCancel.extOperator, cancel.extOperator);

  fields::ReqExecutions execs;
  read(7, execs);
  EXPECT_EQ(execs.reqId, 16);
  EXPECT_EQ(execs.filter.clientId, 7);
  EXPECT_EQ(execs.filter.acctCode, filter.acctCode);
  EXPECT_EQ(execs.filter.time, filter.time);
  EXPECT_EQ(execs.filter.symbol, filter.symbol);
  EXPECT_EQ(execs.filter.secType, filter.secType);
  EXPECT_EQ(execs.filter.exchange, filter.exchange);
  EXPECT_EQ(execs.filter.side, filter.side);

  fields::ReqAccountUpdates account;
  read(8, account);
  // This request has no id of its own, so the flag and the account are all there is to check.
  EXPECT_TRUE(account.subscribe);
  EXPECT_EQ(account.acctCode, "DU1234567");

  fields::ReqAccountSummary summary;
  read(9, summary);
  EXPECT_EQ(summary.reqId, 17);
  EXPECT_EQ(summary.groupName, "All");
  EXPECT_EQ(summary.tags, "NetLiquidation,TotalCashValue");
}

TEST(ClientConnect, RefusedConnectionReports502OnTheCallingThread) {
  Wrapper wrapper;
  EClient client(wrapper);
  // Nobody listens on this port, so the attempt is refused at once and does not run into the
  // timeout.
  const int port = testing::unused_port();
  EXPECT_FALSE(client.connect("127.0.0.1", port, 1));
  EXPECT_FALSE(client.isConnected());
  const Calls calls = wrapper.calls();
  // Just the one error: a connection that was never made must not be reported as closed as well.
  ASSERT_EQ(calls.size(), 1u);
  // rfind with position 0 is a prefix test. The record reads id -1 for no request, time 0, then
  // code 502.
  EXPECT_EQ(calls[0].rfind("error -1 0 502 ", 0), 0u) << calls[0];
  EXPECT_NE(calls[0].find("127.0.0.1:" + std::to_string(port)), std::string::npos) << calls[0];
  // No run() is active in this test, so connect itself has to make the callback before it returns.
  EXPECT_EQ(wrapper.error_thread.load(), std::this_thread::get_id());
}

TEST(ClientConnect, SilentServerFailsWithinTheConnectTimeout) {
  FakeTws::Options o;
  // The TCP connection comes about but the greeting gets no answer, so the wait for the handshake
  // has to time out, not the socket's connect.
  o.answer_greeting = false;
  FakeTws tws(o);
  Wrapper wrapper;
  EClient client(wrapper);
  client.setConnectTimeout(100ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.connect("127.0.0.1", tws.port(), 1));
  // Thirty times the 100 ms set above, which leaves room for a busy machine and still catches a
  // connect that ignores its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "connect must not hang";
  ASSERT_EQ(wrapper.calls().size(), 1u);
  EXPECT_NE(wrapper.calls()[0].find(" 502 "), std::string::npos) << wrapper.calls()[0];
}

TEST(ClientConnect, ServerBelowTheSupportedVersionIsRefused) {
  FakeTws::Options o;
  // 150 lies inside the range 100..193 that the client's own greeting offers, so a server may well
  // answer with it. The client has to check the answer itself.
  o.server_version = 150;
  FakeTws tws(o);
  Wrapper wrapper;
  EClient client(wrapper);
  EXPECT_FALSE(client.connect("127.0.0.1", tws.port(), 1));
  EXPECT_FALSE(client.isConnected());
  ASSERT_EQ(wrapper.calls().size(), 1u);
  EXPECT_NE(wrapper.calls()[0].find(" 503 "), std::string::npos) << wrapper.calls()[0];
  EXPECT_NE(wrapper.calls()[0].find("150"), std::string::npos) << wrapper.calls()[0];
}

TEST(ClientConnect, RequestsWhileNotConnectedReport504AndSendNothing) {
  Wrapper wrapper;
  EClient client(wrapper);
  client.reqMktData(5, Contract{}, "", false, false, {});
  client.placeOrder(9, Contract{}, Order{});
  // The error carries the id of the refused call, the request id 5 or the order id 9, so the
  // caller can tell which one failed.
  EXPECT_EQ(wrapper.calls(), (Calls{"error 5 0 504 Not connected", "error 9 0 504 Not connected"}));

  Session s;
  ASSERT_TRUE(s.connected);
  // Start-API must have reached the server before the disconnect; otherwise the frame count at the
  // end could be 0 or 1.
  ASSERT_TRUE(s.tws.wait_for_frames(1));
  s.client.disconnect();
  s.client.reqIds(1);
  // reqIds has no request id, so its error comes with -1. The single entry also shows that
  // disconnect() made no callback.
  EXPECT_EQ(s.wrapper.calls(), (Calls{"error -1 0 504 Not connected"}));
  // Nothing signals that a frame will not come, so the test gives a wrongly sent one some time to
  // arrive.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(s.tws.received().size(), 1u);
}

TEST(ClientLoop, ThrowingCallbackIsReportedAndTheLoopGoesOn) {
  struct Throwing : Wrapper {
    // Throws without calling the base class, so the failed price tick leaves nothing in calls().
    void tickPrice(TickerId, TickType, double, const TickAttrib&) override {
      throw std::runtime_error("boom");
    }
  };
  FakeTws tws;
  Throwing wrapper;
  EClient client(wrapper);
  // The first frame is a price of 9.5 with size 10, which would normally give tickPrice and then
  // tickSize. The second is the good message whose callback ends the wait in loop_output.
  const std::string out =
      loop_output(tws, client, wrapper, {{"1", "6", "5", "1", "9.5", "10", "0"}, {"9", "1", "3"}});
  // The size tick of the failed message is skipped with it; the next message arrives.
  EXPECT_EQ(wrapper.calls(), (Calls{"nextValidId 3"}));
  EXPECT_NE(out.find("tickPrice"), std::string::npos) << out;
  EXPECT_NE(out.find("boom"), std::string::npos) << out;
}

TEST(ClientLoop, BadMessageIsReportedAndSkipped) {
  Session s;
  ASSERT_TRUE(s.connected);
  ::testing::internal::CaptureStdout();
  s.tws.send_frame({"1", "6", "5", "1", "not-a-price", "10", "0"});
  // An id without a decoder gives no callback either, and the loop must still reach the frame
  // behind it.
  s.tws.send_frame({"999", "whatever"});
  s.tws.send_frame({"9", "1", "4"});
  // The result is asserted only after the capture has been closed, because a failing ASSERT
  // returns at once and would leave standard output captured.
  const bool got = s.wrapper.wait_for_calls(1);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(got);
  EXPECT_EQ(s.wrapper.calls(), (Calls{"nextValidId 4"}));
  EXPECT_NE(out.find("id 1"), std::string::npos) << out;
}

// The loop's reports go to the caller's console, whole, instead of standard output; one
// that throws costs no line (it goes to standard output) and does not end the loop.
TEST(ClientLoop, ReportsGoThroughTheGivenConsole) {
  for (const bool console_throws : {false, true}) {
    SCOPED_TRACE(console_throws ? "throwing console" : "collecting console");
    FakeTws tws;
    Wrapper wrapper;
    EClient client(wrapper);
    // Guards `lines`, which the console fills while the client reports and the test reads
    // afterwards.
    std::mutex mu;
    std::vector<std::string> lines;
    client.setConsole([&](std::string_view line) {
      // Throws before anything is stored, so in this round the line can turn up only on standard
      // output.
      if (console_throws) throw std::runtime_error("console down");
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
    const std::string out = loop_output(
        tws, client, wrapper, {{"1", "6", "5", "1", "not-a-price", "10", "0"}, {"9", "1", "5"}});
    EXPECT_EQ(wrapper.calls(), (Calls{"nextValidId 5"}));
    std::lock_guard lock(mu);
    // Any number of collected lines other than one becomes an empty text, which then fails the
    // prefix check.
    const std::string seen = console_throws ? out : (lines.size() == 1 ? lines[0] : "");
    EXPECT_EQ(seen.rfind("[tws] bad message skipped: id 1: ", 0), 0u) << seen;
    // The channel not in use must stay empty, so a report is neither printed twice nor split
    // between the two.
    EXPECT_EQ(console_throws ? lines.size() : out.size(), 0u) << out;
  }
}

TEST(ClientLoop, DisconnectFromAnotherThreadEndsABlockedRunPromptly) {
  FakeTws tws;
  Wrapper wrapper;
  EClient client(wrapper);
  ASSERT_TRUE(client.connect("127.0.0.1", tws.port(), 1));
  // std::thread has no join with a timeout. The promise lets the test wait for the end of run()
  // for a limited time.
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  std::thread loop([&] {
    client.run();
    ended.set_value();
  });
  std::this_thread::sleep_for(20ms);  // let run() block in its read
  const auto start = std::chrono::steady_clock::now();
  // Joined at once, so disconnect() has returned before the wait for run() begins.
  std::thread([&] { client.disconnect(); }).join();
  // A run() the disconnect missed blocks until the peer closes: no loaded machine needs 2 s.
  EXPECT_EQ(ended_future.wait_for(2s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  loop.join();
  EXPECT_FALSE(client.isConnected());
  client.disconnect();  // idempotent
  EXPECT_EQ(wrapper.calls(), Calls{}) << "our own disconnect is not a lost connection";
}

TEST(ClientLoop, NoMessageIsDeliveredAfterDisconnect) {
  struct StopsAtFirst : Wrapper {
    void tickSize(TickerId, TickType, Decimal) override {
      ++seen;
      client->disconnect();  // from inside a callback, with more frames already read
    }
    // Set after construction, since the client needs the wrapper first and the wrapper needs the
    // client.
    EClient* client = nullptr;
    std::atomic<int> seen{0};
  };
  FakeTws tws;
  StopsAtFirst wrapper;
  EClient client(wrapper);
  wrapper.client = &client;
  ASSERT_TRUE(client.connect("127.0.0.1", tws.port(), 1));
  // All 500 frames go out in a single send, so many of them can already sit in the client's buffer
  // when the first callback disconnects.
  std::string burst;
  for (int i = 0; i < 500; ++i) burst += testing::frame_of({"2", "6", std::to_string(i), "0", "1"});
  tws.send_raw(burst);
  std::this_thread::sleep_for(20ms);  // let the whole burst reach the client's socket
  client.run();                       // on this thread: returns after the first callback
  EXPECT_EQ(wrapper.seen.load(), 1);
  // The override records nothing, so an empty list means that no connectionClosed followed the
  // client's own disconnect.
  EXPECT_EQ(wrapper.calls(), Calls{});
}

TEST(ClientLoop, DisconnectCutsAPacingWaitShort) {
  Session s;
  ASSERT_TRUE(s.connected);
  s.client.setMaxMessagesPerSecond(1);
  s.client.reqIds(1);  // takes the only token of this second
  std::promise<void> sent;
  auto sent_future = sent.get_future();
  std::thread sender([&] {
    s.client.reqIds(2);  // waits for the token to come back
    sent.set_value();
  });
  std::this_thread::sleep_for(20ms);
  s.client.disconnect();
  // 200 ms is well short of the second the token needs, so a sender that returns in time was woken
  // by disconnect() and not by the pacing.
  EXPECT_EQ(sent_future.wait_for(200ms), std::future_status::ready)
      << "a paced send held up disconnect";
  sender.join();
  ASSERT_TRUE(s.tws.wait_for_frames(2));
  // Two frames: start-API and the first reqIds. The second one ends in the 504 checked below.
  EXPECT_EQ(s.tws.received().size(), 2u) << "the waiting request must not go out after disconnect";
  EXPECT_EQ(s.wrapper.calls(), (Calls{"error -1 0 504 Not connected"}));
}

// The wake-up of a waiting sender and disconnect() race in every round: the sender may be
// about to wait, already waiting or still encoding. disconnect() must never sit out the
// pacing (it used to take the lock the sleeping sender held, up to a second).
TEST(ClientLoop, DisconnectWhilePacedReturnsPromptlyInEveryRound) {
  // Far below the ten-second pacing wait it must not sit out, far above a loaded machine's
  // scheduling delays.
  constexpr auto kBound = 2s;
  for (int round = 0; round < 40; ++round) {
    Session s;
    ASSERT_TRUE(s.connected);
    s.client.setMessageRate(1, 10s);
    s.client.reqIds(1);  // spends the only token
    std::atomic<bool> started{false};
    std::promise<void> returned;
    auto returned_future = returned.get_future();
    std::thread sender([&] {
      // Tells the test that the sender is running, not how far it has got into reqIds, and that
      // uncertainty is the point.
      started.store(true);
      s.client.reqIds(2);
      returned.set_value();
    });
    while (!started.load()) std::this_thread::yield();
    // Shifts the moment of the disconnect: even rounds go at once, odd ones after 50 microseconds
    // per round, from 50 in round 1 to 1950 in round 39.
    if (round % 2 == 1) std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
    const auto t0 = std::chrono::steady_clock::now();
    s.client.disconnect();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, kBound) << "round " << round;
    EXPECT_EQ(returned_future.wait_for(kBound), std::future_status::ready) << "round " << round;
    sender.join();
    const Calls calls = s.wrapper.calls();
    // Whichever side wins the race, the second request is refused once and never sent, so the
    // calls are the same in each round.
    EXPECT_EQ(calls, (Calls{"error -1 0 504 Not connected"})) << "round " << round;
  }
}

// A request from inside a callback while the budget is spent: the loop goes on delivering,
// and the held-back requests still go out in order once their tokens return.
TEST(ClientLoop, PacedRequestFromACallbackDoesNotStallTheLoop) {
  struct Asking : Wrapper {
    EClient* client = nullptr;
    void nextValidId(OrderId id) override {
      // Recorded before the request is made, so wait_for_calls counts the callback even if reqIds
      // were to block.
      Wrapper::nextValidId(id);
      client->reqIds(static_cast<int>(id));  // over budget: held back, not slept on
      // Taken after reqIds returns, so any time spent sleeping there would show in the gap before
      // the next callback.
      arrived.push_back(std::chrono::steady_clock::now());
    }
    std::vector<std::chrono::steady_clock::time_point> arrived;  // loop thread only
  };
  FakeTws tws;
  Asking wrapper;
  EClient client(wrapper);
  wrapper.client = &client;
  constexpr auto kWindow = 1s;  // far above a loaded machine's delay between three callbacks
  client.setMessageRate(1, kWindow);
  ASSERT_TRUE(client.connect("127.0.0.1", tws.port(), 7));  // start-API takes the token
  std::thread loop([&] { client.run(); });
  constexpr int kIds = 3;
  for (int i = 1; i <= kIds; ++i) tws.send_frame({"9", "1", std::to_string(i)});
  ASSERT_TRUE(wrapper.wait_for_calls(kIds));
  // All three requests are still held back now, yet all three callbacks came through.
  const auto delivered = std::chrono::steady_clock::now();
  ASSERT_TRUE(tws.wait_for_frames(1 + kIds, 30s));
  const auto sent_all = std::chrono::steady_clock::now();
  client.disconnect();
  loop.join();
  ASSERT_EQ(wrapper.arrived.size(), static_cast<std::size_t>(kIds));
  // A loop that slept for a token in each callback would spread the three arrivals over more than
  // one window.
  EXPECT_LT(wrapper.arrived.back() - wrapper.arrived.front(), kWindow)
      << "the loop waited for the pacing between callbacks";
  // With one message per second and the token already spent, three requests need several windows,
  // so a single one is a modest lower bound.
  EXPECT_GE(sent_all - delivered, kWindow) << "the held-back requests went out unpaced";
  const Frames got = tws.received();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(1 + kIds));
  // Frame 0 is start-API, so frame i has to carry the request made for id i.
  for (int i = 1; i <= kIds; ++i)
    EXPECT_EQ(got[static_cast<std::size_t>(i)],
              (std::vector<std::string>{"8", "1", std::to_string(i)}));
}

TEST(ClientLoop, BrokenStreamEndsRunWithAnError) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;
  };
  // The first length prefix is 0x01000001, or 16777217, one more than 16 MiB. The second promises
  // 0x20 = 32 bytes but only four follow, eight with the prefix. The literal is cut into pieces
  // because "\x20" directly followed by 1 would be read as one longer escape.
  const Case cases[] = {
      {"length over the limit", std::string("\x01\x00\x00\x01", 4), " 507 "},
      {"peer closes in the middle of a frame",
       std::string("\x00\x00\x00\x20"
                   "1\0"
                   "6\0",
                   8),
       " 509 "},
  };
  for (const auto& c : cases) {
    FakeTws tws;
    Wrapper wrapper;
    EClient client(wrapper);
    ASSERT_TRUE(client.connect("127.0.0.1", tws.port(), 1));
    std::thread loop([&] { client.run(); });
    tws.send_raw(c.bytes);
    tws.close_client();
    loop.join();  // run() must return by itself
    const Calls calls = wrapper.calls();
    // Exactly two calls in this order: the error that says why, then connectionClosed.
    ASSERT_EQ(calls.size(), 2u) << c.name;
    EXPECT_NE(calls[0].find(c.code), std::string::npos) << c.name << ": " << calls[0];
    EXPECT_EQ(calls[1], "connectionClosed") << c.name;
    EXPECT_FALSE(client.isConnected()) << c.name;
  }
}

TEST(ClientLoop, PeerCloseCallsConnectionClosed) {
  FakeTws tws;
  Wrapper wrapper;
  EClient client(wrapper);
  ASSERT_TRUE(client.connect("127.0.0.1", tws.port(), 1));
  std::thread loop([&] { client.run(); });
  tws.send_frame({"9", "1", "8"});
  ASSERT_TRUE(wrapper.wait_for_calls(1));
  tws.close_client();
  loop.join();
  // A close between two frames is no error, unlike the close inside a frame above, so
  // connectionClosed comes alone.
  EXPECT_EQ(wrapper.calls(), (Calls{"nextValidId 8", "connectionClosed"}));
}

TEST(ClientLoop, DestroyingTheClientWaitsForALoopThreadNobodyJoins) {
  struct Slow : Wrapper {
    void connectionClosed() override {
      entered.store(true);
      std::this_thread::sleep_for(50ms);
      left.store(true);
    }
    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
  };
  FakeTws tws;
  Slow wrapper;
  // Held by pointer so that the test can choose the moment of destruction.
  auto client = std::make_unique<EClient>(wrapper);
  ASSERT_TRUE(client->connect("127.0.0.1", tws.port(), 1));
  // Captures the raw pointer by value, since the unique_ptr variable itself is reset while this
  // thread still runs.
  std::thread([c = client.get()] { c->run(); }).detach();
  tws.close_client();
  while (!wrapper.entered.load()) std::this_thread::sleep_for(1ms);
  client.reset();  // while the loop thread is still inside connectionClosed
  // `left` is set as the callback's last step, 50 ms after `entered`. A destructor that did not
  // wait would find it still false.
  EXPECT_TRUE(wrapper.left.load()) << "the client was destroyed under a running loop";
}

TEST(ClientLoop, SendsFromManyThreadsWhileTheLoopReadsStayWhole) {
  Session s;
  ASSERT_TRUE(s.connected);
  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      Contract c;
      c.symbol = "S" + std::to_string(t);
      // The id holds both thread and position: 2017 is request 17 of thread 2. This works as long
      // as kEach stays at 1000 or less.
      for (int i = 0; i < kEach; ++i) s.client.reqMktData(t * 1000 + i, c, "", false, false, {});
    });
  }
  // Incoming ticks keep the loop reading while the four threads write to the same connection.
  for (int i = 0; i < 200; ++i) s.tws.send_frame({"2", "6", std::to_string(i), "0", "1"});
  for (auto& t : senders) t.join();
  ASSERT_TRUE(s.tws.wait_for_frames(1 + kThreads * kEach));
  ASSERT_TRUE(s.wrapper.wait_for_calls(200));
  const Frames got = s.tws.received();
  std::vector<int> per_thread(kThreads, 0);
  for (std::size_t i = 1; i < got.size(); ++i) {
    // A request with this plain contract has 20 fields. Two sends mixed together would change the
    // count or put a wrong symbol behind an id.
    ASSERT_EQ(got[i].size(), 20u) << "frame " << i;
    const int id = std::stoi(got[i][2]);
    EXPECT_EQ(got[i][4], "S" + std::to_string(id / 1000));
    // Each thread's requests arrive in the order it sent them.
    EXPECT_EQ(id % 1000, per_thread[static_cast<std::size_t>(id / 1000)]++);
  }
}

}  // namespace
}  // namespace tws
