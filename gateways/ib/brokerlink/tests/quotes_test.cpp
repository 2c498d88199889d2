// Ticks to quotes and order books, through the simulator's socket and the real callback
// thread: scripted tick sequences, what the gateway stores, and what it hands to the
// framework. A scripted error line closes each sequence: once the console shows it, every
// tick before it has been handled (and the console's lock orders those writes before the
// test's reads).
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "gateways/ib/brokerlink/tests/gateway_fixture.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::fmt;

// Holds just the three prices, leaving out the security and the time, so a test can write an
// expected quote as a literal such as {0, 10, 11}. The defaulted comparison is exact, with no
// tolerance, and a NaN price would be unequal even to itself.
struct QuoteFields {
  double last, bid, ask;
  bool operator==(const QuoteFields&) const = default;
};
// The first level of each side of a book. Volumes are whole quantities here, so an expected volume
// is what is left after the gateway has turned a tick's fractional size into a Quantity.
struct BookFields {
  double bid, ask;
  velkor_trader::Quantity bid_volume, ask_volume;
  bool operator==(const BookFields&) const = default;
};

// An absent record stays absent instead of turning into zeros. The tests depend on that
// difference: a stored quote of {0, 0, 0} means a tick created the record, while nullopt means
// none exists.
std::optional<QuoteFields> fields(const std::optional<Quote>& q) {
  if (!q) return std::nullopt;
  return QuoteFields{q->last_price, q->bid_price, q->ask_price};
}
std::optional<BookFields> fields(const std::optional<OrderBook>& b) {
  if (!b) return std::nullopt;
  return BookFields{b->bid_price_1, b->ask_price_1, b->bid_volume_1, b->ask_volume_1};
}

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in the same
// namespace as QuoteFields. Without it a failed comparison would print the struct as raw bytes.
std::ostream& operator<<(std::ostream& os, const QuoteFields& q) {
  return os << "last=" << q.last << " bid=" << q.bid << " ask=" << q.ask;
}
std::ostream& operator<<(std::ostream& os, const BookFields& b) {
  return os << "bid=" << b.bid << " ask=" << b.ask << " bid_volume=" << b.bid_volume
            << " ask_volume=" << b.ask_volume;
}

// Tests here script the ticks before the gateway subscribes, through scripted() or
// quoted_both_sides(), or push more of them afterwards with send_tick(). The first two return
// after their sequence has been handled; ticks sent with send_tick() need a wait of the test's
// own.
class QuotesTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    start_sim(replayed_market());  // the bar steps of the subscription end at once
  }
  // A gateway whose market-data stream carries only `ticks` (a JSON list of scripted
  // messages), followed by an error line that marks their end.
  std::unique_ptr<BrokerLink> scripted(const std::string& ticks, const Security& s = hk_stock()) {
    // The number makes each marker new. The console keeps the lines of earlier gateways in the
    // same test, so a fixed text would be found at once and the wait below would end before this
    // sequence's ticks were handled.
    const std::string marker = fmt("end of ticks ", ++sequences_);
    // A test may call this several times against one simulator, so the rule of the previous
    // sequence has to go before the next is added.
    sim->clear_rules();
    // With "answer" false the simulator adds no ticks of its own to the stream. The comma is
    // written only after a non-empty list: for empty `ticks` the array must begin directly with
    // the error object, or the JSON would not parse.
    sim->add_rule(rule(fmt(R"({"on": "reqMktData", "answer": false, "send": [)", ticks,
                           ticks.empty() ? "" : ",", R"({"error": {"code": 2104, "message": ")",
                           marker, R"("}}]})")
                           .c_str()));
    auto setup = test_setup();
    setup.timeouts.ib_wait = 300ms;  // sequences that publish nothing sit the wait out
    setup.timeouts.quote_wait = 100ms;
    auto gw = make({s}, {}, std::move(setup));
    // This has to be an EXPECT: an ASSERT returns from its function without a value, which does
    // not compile in one that returns a gateway.
    EXPECT_TRUE(console.wait_for(fmt("ErrorMsg:", marker, " ")));
    return gw;
  }
  // A gateway whose HK stock has quoted both sides (bid 10 x 5, ask 11 x 6); its stream's
  // id and the records first published stay in `stream_id`, `first_quote` and `first_book`.
  std::unique_ptr<BrokerLink> quoted_both_sides() {
    auto gw = scripted(R"({"tick_price": {"field": 1, "price": 10, "size": 5}},
                          {"tick_price": {"field": 2, "price": 11, "size": 6}})");
    // Ticks sent later reach the stock only under this request id, so it is kept for send_tick().
    // The dereference relies on the subscription having left an id behind.
    stream_id = *gw->market_data().request_id(hk_stock());
    first_quote = gw->get_quote(hk_stock());
    first_book = gw->get_orderbook(hk_stock());
    return gw;
  }
  // Filled by quoted_both_sides() alone; in a test that uses scripted() or make() directly they
  // stay 0 and empty.
  long stream_id = 0;
  std::optional<Quote> first_quote;
  std::optional<OrderBook> first_book;
  int sequences_ = 0;
  // Returns once the message is handed to the simulator, not when the gateway has handled it.
  // Follow it with a wait on a flag, on a changed value or on a later error line before reading
  // any result.
  void send_tick(long reqId, int field, double price, double size = 0) {
    sim->send(1, Json{{"tick_price",
                       {{"reqId", reqId}, {"field", field}, {"price", price}, {"size", size}}}});
  }
};

// The bound is strict and there is no upper limit: 0.0001 passes and 0 does not, and infinity
// counts as above zero. NaN fails because every ordered comparison with it is false.
TEST(PriceOk, OnlyPresentNumbersAboveZero) {
  const std::pair<std::optional<double>, bool> numbers[] = {
      {1.0, true},
      {0.0001, true},
      {0.0, false},
      {-1.0, false},
      {-0.5, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), true},
      {std::nullopt, false}};
  for (const auto& [price, ok] : numbers) {
    EXPECT_EQ(_ib_price_ok(price), ok) << (price ? fmt(*price) : "absent");
  }
  // The text form must be a number from its first character to its last. An exponent is accepted,
  // but "6.5x" and " 6.5" are refused although each contains a usable 6.5.
  const std::pair<const char*, bool> texts[] = {{"6.5", true},   {"1e2", true},  {"0", false},
                                                {"-1", false},   {"", false},    {"abc", false},
                                                {"6.5x", false}, {"nan", false}, {" 6.5", false}};
  for (const auto& [text, ok] : texts) EXPECT_EQ(_ib_price_ok(std::string_view(text)), ok) << text;
}

// Each case compares two layers: the stored records, which take in unusable prices too, and the
// published ones, which change only when the tick leaves something fit to hand out. After bid 10
// and ask 11, a BID of 0 gives a stored quote of {0, 0, 11} while the published one remains {0,
// 10, 11}.
TEST_F(QuotesTest, TickSequencesGiveStoredAndPublishedRecords) {
  // field 1 BID, 2 ASK, 4 LAST, 9 CLOSE; a price tick's size follows as its own size tick.
  const std::string bid_ask =
      R"({"tick_price": {"field": 1, "price": 10, "size": 5}},
         {"tick_price": {"field": 2, "price": 11, "size": 6}})";
  // For a stored record nullopt means no tick created it. For a published one it means nothing was
  // handed to the framework, even if a stored record exists.
  struct Case {
    const char* name;
    std::string ticks;
    std::optional<QuoteFields> stored_quote, published_quote;
    std::optional<BookFields> stored_book, published_book;
  };
  // Take the 1.7 case: the bid's size of 0.5 becomes 0, so the book {10, 11, 0, 3} is held back
  // while the quote, which needs no sizes, is published. The size tick of field 0 then sets the
  // bid volume to 1, and the book goes out as {10, 11, 1, 3}. Field 3 does the same for the ask
  // volume; field 8 leaves the book as it was.
  const Case cases[] = {
      {"a first BID of -1 publishes nothing", R"({"tick_price": {"field": 1, "price": -1}})",
       QuoteFields{0, -1, 0}, std::nullopt, BookFields{0, 0, 0, 0}, std::nullopt},
      {"a usable LAST alone publishes the quote",
       R"({"tick_price": {"field": 4, "price": 10, "size": 3}})", QuoteFields{10, 0, 0},
       QuoteFields{10, 0, 0}, BookFields{0, 0, 0, 0}, std::nullopt},
      {"usable bid and ask with sizes publish both", bid_ask, QuoteFields{0, 10, 11},
       QuoteFields{0, 10, 11}, BookFields{10, 11, 5, 6}, BookFields{10, 11, 5, 6}},
      {"a BID of 0 stays out of the book and holds the quote back",
       bid_ask + R"(, {"tick_price": {"field": 1, "price": 0, "size": 5}})", QuoteFields{0, 0, 11},
       QuoteFields{0, 10, 11}, BookFields{10, 11, 5, 6}, BookFields{10, 11, 5, 6}},
      {"after a BID of 0 only a usable LAST publishes",
       bid_ask + R"(, {"tick_price": {"field": 1, "price": 0, "size": 5}},
                     {"tick_price": {"field": 4, "price": 12}})",
       QuoteFields{12, 0, 11}, QuoteFields{12, 0, 11}, BookFields{10, 11, 5, 6},
       BookFields{10, 11, 5, 6}},
      {"a negative ASK never enters the book",
       bid_ask + R"(, {"tick_price": {"field": 2, "price": -1, "size": 6}})",
       QuoteFields{0, 10, -1}, QuoteFields{0, 10, 11}, BookFields{10, 11, 5, 6},
       BookFields{10, 11, 5, 6}},
      {"without an ask size the book stays unpublished",
       R"({"tick_price": {"field": 1, "price": 10, "size": 5}},
          {"tick_price": {"field": 2, "price": 11}})",
       QuoteFields{0, 10, 11}, QuoteFields{0, 10, 11}, BookFields{10, 11, 5, 0}, std::nullopt},
      {"a size of 0.5 truncates to 0",
       R"({"tick_price": {"field": 1, "price": 10, "size": 0.5}},
          {"tick_price": {"field": 2, "price": 11, "size": 3}})",
       QuoteFields{0, 10, 11}, QuoteFields{0, 10, 11}, BookFields{10, 11, 0, 3}, std::nullopt},
      {"a size of 1.7 truncates to 1",
       R"({"tick_price": {"field": 1, "price": 10, "size": 0.5}},
          {"tick_price": {"field": 2, "price": 11, "size": 3}},
          {"tick_size": {"field": 0, "size": 1.7}})",
       QuoteFields{0, 10, 11}, QuoteFields{0, 10, 11}, BookFields{10, 11, 1, 3},
       BookFields{10, 11, 1, 3}},
      {"a size tick alone makes only a book",
       R"({"tick_size": {"field": 0, "size": 5}}, {"tick_size": {"field": 8, "size": 9}})",
       std::nullopt, std::nullopt, BookFields{0, 0, 5, 0}, std::nullopt},
      {"other tick types change nothing",
       R"({"tick_price": {"field": 9, "price": 10, "size": 4}},
          {"tick_size": {"field": 3, "size": 7}})",
       QuoteFields{0, 0, 0}, std::nullopt, BookFields{0, 0, 0, 7}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before the gateway is made because the console still holds the lines of the earlier
    // cases. The check further down then expects exactly one more, whether or not the sequence
    // published anything.
    const auto subscribed = console.matching("]Subscribed market data for HK.01157").size();
    auto gw = scripted(c.ticks);
    const Security s = hk_stock();
    // Published records are read twice, here from the maps and below through get_quote() and
    // get_orderbook(), so the direct view and the framework's query have to agree.
    EXPECT_EQ(fields(gw->market_data().stored_quote(s)), c.stored_quote);
    EXPECT_EQ(fields(gw->quote.try_get(s)), c.published_quote);
    EXPECT_EQ(fields(gw->market_data().stored_orderbook(s)), c.stored_book);
    EXPECT_EQ(fields(gw->orderbook.try_get(s)), c.published_book);
    // Any first tick answers the subscription, a published quote or not.
    EXPECT_TRUE(gw->market_data().quote_done(s).is_set());
    // The book's flag is stricter than the quote's: a sequence that leaves the book unpublished
    // also leaves this flag unset, even when ticks have arrived.
    EXPECT_EQ(gw->market_data().orderbook_done(s).is_set(), c.published_book.has_value());
    EXPECT_EQ(fields(gw->get_quote(s)), c.published_quote);
    EXPECT_EQ(fields(gw->get_orderbook(s)), c.published_book);
    EXPECT_EQ(console.matching("]Subscribed market data for HK.01157").size(), subscribed + 1);
    // The case with size ticks alone has no stored quote, hence the condition. Where one exists,
    // its security and exchange must be filled in even if no usable price ever came.
    if (const auto& q = gw->market_data().stored_quote(s)) {
      EXPECT_EQ(q->security, s);
      EXPECT_EQ(q->exchange, Exchange::SEHK);
    }
  }
}

TEST_F(QuotesTest, EveryQualifyingTickRepublishesAndRecordsKeepTheirFirstTime) {
  auto gw = quoted_both_sides();
  const Security s = hk_stock();
  ASSERT_TRUE(first_quote && first_book);

  // Both flags are already set by the first publication. Clearing them lets the waits below
  // succeed only through a new one, which is the sole visible sign of a tick that changes no
  // value.
  gw->market_data().quote_done(s).clear();
  gw->market_data().orderbook_done(s).clear();
  // Lets the clock move on, so that a record stamped anew would differ from the first one in its
  // time and fail the full comparisons below.
  std::this_thread::sleep_for(20ms);
  send_tick(stream_id, 9, 99, 1);  // CLOSE: changes nothing, yet republishes both
  ASSERT_TRUE(gw->market_data().quote_done(s).wait(2s));
  ASSERT_TRUE(gw->market_data().orderbook_done(s).wait(2s));
  EXPECT_EQ(gw->get_quote(s), first_quote);
  EXPECT_EQ(gw->get_orderbook(s), first_book);

  send_tick(stream_id, 1, 10.5, 8);
  // The size of a price tick is handled after its price, so once the volume reads 8 the price of
  // 10.5 is in place as well. Waiting on the price could catch the book between the two.
  eventually([&] { return gw->get_orderbook(s)->bid_volume_1 == 8; }, 1s);  // checked below
  const auto later_quote = gw->get_quote(s);
  const auto later_book = gw->get_orderbook(s);
  EXPECT_EQ(later_quote->bid_price, 10.5);
  EXPECT_EQ(later_book->bid_price_1, 10.5);
  EXPECT_EQ(later_book->bid_volume_1, 8);
  EXPECT_EQ(later_quote->datetime, first_quote->datetime) << "ticks do not refresh the time";
  EXPECT_EQ(later_book->datetime, first_book->datetime);
  EXPECT_EQ(first_quote->bid_price, 10) << "a published record never changes";
}

// A framework thread reads while a stream of ticks pours in: every record it gets is one
// that was published whole (the security's own fields, the first tick's time, the stream's
// prices and sizes), and after the stream the maps hold the tables' newest records.
TEST_F(QuotesTest, ReadersSeeWholeRecordsWhileTicksPourIn) {
  auto gw = quoted_both_sides();
  const Security s = hk_stock();
  ASSERT_TRUE(first_quote && first_book);
  // The blast's frames alternate BID and ASK at 100.00 to 100.99, sizes 100 to 106.
  auto blast_price = [](double p) { return p == 10 || p == 11 || (p >= 100 && p < 101); };
  // The opening values 5 and 6 are allowed too, as a read may come before the blast. Each side is
  // judged alone, since a tick changes one side at a time: a bid of 100 beside the opening ask of
  // 11 is a valid record.
  auto blast_size = [](velkor_trader::Quantity v) {
    return v == 5 || v == 6 || (v >= 100 && v <= 106);
  };
  std::atomic<bool> done{false};
  // The reader only counts, and the main thread reports after the join, so a broken record gives
  // one failure with a total instead of a flood of them.
  std::atomic<long> bad{0}, reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const auto q = gw->get_quote(s);
      const auto b = gw->get_orderbook(s);
      // No LAST tick is sent in this test, so any last price other than 0 would show a record that
      // was never published. The time is compared with the first quote's because later ticks do
      // not renew it.
      const bool quote_ok = q && q->security == s && q->exchange == s.exchange &&
                            q->datetime == first_quote->datetime && q->last_price == 0 &&
                            blast_price(q->bid_price) && blast_price(q->ask_price);
      const bool book_ok = b && b->security == s && b->exchange == s.exchange &&
                           b->datetime == first_book->datetime && blast_price(b->bid_price_1) &&
                           blast_price(b->ask_price_1) && blast_size(b->bid_volume_1) &&
                           blast_size(b->ask_volume_1);
      if (!quote_ok || !book_ok) ++bad;
      ++reads;
    }
  });
  sim->send(1, Json{{"blast", {{"reqIds", {stream_id}}, {"count", 100'000}}}});
  // A message queued once the blast is under way follows its last frame.
  for (int i = 0; i < 1000 && gw->get_quote(s)->bid_price < 100; ++i) {
    // Bounded at 1000 rounds of about a millisecond, so a blast that never arrives ends in a
    // failed check below rather than a hang.
    std::this_thread::sleep_for(1ms);
  }
  sim->send(1,
            Json{{"error", {{"id", stream_id}, {"code", 2104}, {"message", "after the blast"}}}});
  // The result is kept and asserted only after the join. An ASSERT here would leave the function
  // while the reader is still joinable, and destroying a joinable std::thread terminates the
  // process.
  const bool ended = console.wait_for("after the blast");
  done.store(true);
  reader.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(bad.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  // Published and stored records can be compared directly because every tick of the blast has a
  // usable price and size, so the last one is not held back from publication.
  EXPECT_EQ(gw->get_quote(s), gw->market_data().stored_quote(s));
  EXPECT_EQ(gw->get_orderbook(s), gw->market_data().stored_orderbook(s));
  // Guards against a test that passes because the blast never reached the gateway.
  EXPECT_NE(gw->get_quote(s), first_quote);
}

TEST_F(QuotesTest, TicksForUnknownIdsPrintOneLineAndTouchNothing) {
  auto gw = quoted_both_sides();
  const Security s = hk_stock();
  ASSERT_TRUE(first_quote);
  // Three ticks under one id, each with a size that follows as a tick of its own, must still give
  // a single console line. The other stray messages use different ids, so each of them is entitled
  // to its own line.
  for (int i = 0; i < 3; ++i) send_tick(999999, 1, 50, 50);
  sim->send(1, Json{{"tick_size", {{"reqId", 999998}, {"field", 0}, {"size", 5}}}});
  sim->send(1, Json{{"contract_details_end", {{"reqId", 999997}}}});
  sim->send(1, Json{{"contract_details", {{"reqId", 999996}, {"conId", 265598}}}});
  send_tick(stream_id, 2, 12, 6);  // the thread goes on with the next tick
  sim->send(1, Json{{"error", {{"id", stream_id}, {"code", 2104}, {"message", "after strays"}}}});
  ASSERT_TRUE(console.wait_for("after strays"));
  EXPECT_EQ(console.matching("[999999]").size(), 1u) << "one line per unknown id";
  EXPECT_EQ(console
                .matching("[999999]tickPrice for a request id that matches no security; "
                          "ignored")
                .size(),
            1u);
  EXPECT_EQ(console.matching("[999998]tickSize for a request id").size(), 1u);
  EXPECT_EQ(console.matching("[999997]contractDetailsEnd for a request id").size(), 1u);
  EXPECT_EQ(console.matching("[999996]contractDetails for a request id").size(), 1u);
  EXPECT_EQ(gw->get_quote(s)->ask_price, 12);
  EXPECT_EQ(gw->get_quote(s)->bid_price, first_quote->bid_price);
  // The strays must leave the table from request id to security as it was: the real stream still
  // resolves, and 999999 has not gained an entry.
  EXPECT_EQ(gw->market_data().get_security_from_ib_quotes_reqid(stream_id), s);
  EXPECT_FALSE(gw->market_data().get_security_from_ib_quotes_reqid(999999).has_value());
  EXPECT_TRUE(gw->api->isConnected());
}

TEST_F(QuotesTest, ASecondRequestReplacesTheFirstStream) {
  auto gw = scripted(R"({"tick_price": {"field": 4, "price": 10}})");
  const Security s = hk_stock();
  const long first = *gw->market_data().request_id(s);
  // Called directly while the first stream is open. The returned id must become the one on record
  // for both the quote and the book.
  const long second = gw->market_data().req_market_data(gw->get_ib_contract_from_security(s), s);
  ASSERT_TRUE(sim->wait_recorded("cancelMktData", 1, 2s));
  EXPECT_EQ(recorded("cancelMktData")[0]["reqId"], first);
  EXPECT_EQ(*gw->market_data().request_id(s), second);
  // Forgetting the first id matters because its ticks may still be on their way when the cancel is
  // sent; with no entry they match no security and are ignored.
  EXPECT_FALSE(gw->market_data().get_security_from_ib_quotes_reqid(first).has_value());
  EXPECT_EQ(gw->market_data().get_security_from_ib_quotes_reqid(second), s);
  EXPECT_EQ(gw->market_data().orderbook_request_id(s), second) << "the book's id moves too";
  gw->close();
  // The second cancel must name the second stream. Cancelling the first again would also bring the
  // count to two, so the id is checked as well.
  ASSERT_TRUE(sim->wait_recorded("cancelMktData", 2, 2s)) << "the close cancels the second";
  EXPECT_EQ(recorded("cancelMktData")[1]["reqId"], second);
}

TEST_F(QuotesTest, WithoutAPublishedRecordTheQueriesGiveAbsentAfterTheirWait) {
  auto gw = scripted("");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(gw->get_quote(hk_stock()).has_value());
  EXPECT_FALSE(gw->get_orderbook(hk_stock()).has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms) << "each waited its 100 ms";
  EXPECT_EQ(console.matching("WARNING: Timed out waiting for market data for HK.01157").size(), 1u);
}

TEST_F(QuotesTest, TheSimulatorsStreamGivesUsableQuotesAndBooks) {
  auto gw = make({hk_stock(), fx_pair()});
  // Each stream moves about its own instrument's price: ticks reach their own security.
  const std::pair<Security, double> streams[] = {{hk_stock(), 6.5}, {fx_pair(), 1.085}};
  // The bands of 20% do not overlap: about 5.2 to 7.8 for the stock and 0.87 to 1.30 for the
  // currency pair. A tick delivered to the wrong security would therefore fall outside.
  for (const auto& [s, price] : streams) {
    const auto q = gw->get_quote(s);
    const auto b = gw->get_orderbook(s);
    ASSERT_TRUE(q && b) << s;
    EXPECT_EQ(q->security, s);
    EXPECT_EQ(q->exchange, s.exchange);
    EXPECT_GT(q->bid_price, 0);
    EXPECT_GT(q->ask_price, q->bid_price);
    EXPECT_NEAR(q->bid_price, price, price * 0.2);
    EXPECT_GT(b->bid_volume_1, 0);
    EXPECT_GT(b->ask_volume_1, 0);
  }
}

}  // namespace
}  // namespace brokerlink::testing
