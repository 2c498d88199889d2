// Market depth and tick-by-tick over loopback with a raw client: the book comes from the
// seeded price model (inserted, then updated as the quote moves), by exchange or as SMART
// depth with venues, a closed market shows the book its session ended with; tick-by-tick
// streams trades, bid/ask and midpoint changes; TWS's limit of three of each holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "sim/core.h"
#include "sim/server.h"
#include "sim/tests/contracts.h"
#include "sim/tests/raw_client.h"
#include "tws/protocol/message_ids.h"

namespace twssim {
namespace {

using testing::aapl;
using testing::contract;
using testing::Frame;
using testing::RawClient;
using tws::IN;
using tws::OUT;

constexpr std::int64_t kNewYorkMorning = 1'797'949'800;  // 2026-12-22 10:30 New York
constexpr std::int64_t kSunday = 1'798'941'600;          // 2027-01-03 10:00 HKT

// One side of a book as the rows left it: position -> (price, size).
struct Book {
  std::map<int, std::pair<double, double>> side[2];  // 0 ask, 1 bid
  void apply(int position, int operation, int s, double price, double size) {
    if (operation == 2)
      side[s].erase(position);
    else
      side[s][position] = {price, size};
  }
  bool equals(const std::vector<BookRow>& rows) const {
    if (side[0].size() != rows.size() || side[1].size() != rows.size()) return false;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const auto& ask = side[0].at(static_cast<int>(k));
      const auto& bid = side[1].at(static_cast<int>(k));
      if (ask.first != rows[k].ask || ask.second != rows[k].ask_size || bid.first != rows[k].bid ||
          bid.second != rows[k].bid_size)
        return false;
    }
    return true;
  }
};

class DepthTest : public ::testing::Test {
 protected:
  void start(Scenario s) {
    scenario = s;
    ServerOptions options;
    options.scenario = std::move(s);
    server = std::make_unique<Server>(std::move(options));
    server->start();
    client = std::make_unique<RawClient>(server->port());
    client->connect(1);
  }
  // A New York morning replayed at 120x, the streams sending every 10 ms.
  void start_running() {
    Scenario s;
    s.tick_interval = std::chrono::milliseconds(10);
    s.replay_start = kNewYorkMorning;
    s.replay_speed = 120;
    start(s);
  }
  // The model the server prices AAPL with, from the same scenario.
  std::vector<BookRow> model_book(std::int64_t second, int rows) {
    Core core(scenario, false);
    const auto it = std::find_if(core.universe.begin(), core.universe.end(),
                                 [](const Instrument& i) { return i.symbol == "AAPL"; });
    return core.model(*it).book_at(second, rows);
  }
  void ask_depth(long id, const tws::Contract& c, int rows, bool smart) {
    tf::ReqMktDepth q{
        .reqId = id, .contract = c, .numRows = rows, .isSmartDepth = smart, .mktDepthOptions = ""};
    client->send(OUT::REQ_MKT_DEPTH, q);
  }
  // Every frame up to the answer of a reqCurrentTime sent now: all the session sent before.
  std::vector<Frame> until_now() {
    tf::VersionOnly q;
    client->send(OUT::REQ_CURRENT_TIME, q);
    std::vector<Frame> frames;
    EXPECT_TRUE(client->next_of(IN::CURRENT_TIME, std::chrono::seconds(5), &frames));
    return frames;
  }
  Scenario scenario;
  std::unique_ptr<Server> server;
  std::unique_ptr<RawClient> client;
};

// A held clock shows the seeded book exactly; by exchange the rows are updateMktDepth, as
// SMART depth updateMktDepthL2 naming a venue; another seed gives another book.
TEST_F(DepthTest, TheFirstRowsInsertTheModelsBookByExchangeOrWithVenues) {
  for (const std::uint64_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    Scenario s;
    s.seed = seed;
    s.replay_start = kNewYorkMorning;
    s.replay_speed = 1e-6;  // held: a replayed second lasts days
    start(s);
    const auto expected = model_book(kNewYorkMorning, 5);
    ask_depth(1, aapl("NASDAQ"), 5, false);
    ask_depth(2, aapl(), 5, true);
    Book plain, smart;
    int rows_seen = 0;
    for (const Frame& f : until_now()) {
      if (f.msg_id == IN::ERR_MSG) ADD_FAILURE() << f.as<tf::ErrorMessage>().errorString;
      if (f.msg_id == IN::MARKET_DEPTH) {
        const auto m = f.as<tf::UpdateMktDepth>();
        EXPECT_EQ(m.reqId, 1);
        EXPECT_EQ(m.operation, 0);
        plain.apply(m.position, m.operation, m.side, m.price, m.size.to_double());
        ++rows_seen;
      }
      if (f.msg_id == IN::MARKET_DEPTH_L2) {
        const auto m = f.as<tf::UpdateMktDepthL2>();
        EXPECT_EQ(m.reqId, 2);
        EXPECT_TRUE(m.isSmartDepth);
        EXPECT_FALSE(m.marketMaker.empty());
        smart.apply(m.position, m.operation, m.side, m.price, m.size.to_double());
        ++rows_seen;
      }
    }
    EXPECT_EQ(rows_seen, 20);
    EXPECT_TRUE(plain.equals(expected));
    EXPECT_TRUE(smart.equals(expected));
    // A sound book: the best bid below the best ask, each side worse with depth.
    for (std::size_t k = 1; k < expected.size(); ++k) {
      EXPECT_LT(expected[k].bid, expected[k - 1].bid);
      EXPECT_GT(expected[k].ask, expected[k - 1].ask);
    }
    EXPECT_LT(expected[0].bid, expected[0].ask);
    client.reset();
    server.reset();
  }
  Scenario one, two;
  two.seed = 2;
  scenario = one;
  const auto first = model_book(kNewYorkMorning, 5);
  scenario = two;
  const auto second = model_book(kNewYorkMorning, 5);
  bool differ = false;
  for (std::size_t k = 0; k < first.size(); ++k)
    differ |= first[k].bid_size != second[k].bid_size || first[k].ask_size != second[k].ask_size;
  EXPECT_TRUE(differ);
}

// As the replayed quote moves the rows are updated in place, and once cancelled the rows sent
// add up to the model's book at one second of the run.
TEST_F(DepthTest, RowsFollowTheQuoteAndACancelStopsThem) {
  start_running();
  ask_depth(3, aapl("NASDAQ"), 4, false);
  Book book;
  int updates = 0;
  while (updates < 12) {
    const auto f = client->next_of(IN::MARKET_DEPTH);
    ASSERT_TRUE(f) << "updates so far: " << updates;
    const auto m = f->as<tf::UpdateMktDepth>();
    ASSERT_LT(m.position, 4);
    if (m.operation == 1) ++updates;
    book.apply(m.position, m.operation, m.side, m.price, m.size.to_double());
  }
  tf::CancelMktDepth cancel{.reqId = 3};
  client->send(OUT::CANCEL_MKT_DEPTH, cancel);
  for (const Frame& f : until_now()) {
    if (f.msg_id != IN::MARKET_DEPTH) continue;
    const auto m = f.as<tf::UpdateMktDepth>();
    book.apply(m.position, m.operation, m.side, m.price, m.size.to_double());
  }
  // Within the run (well under an hour of replayed time) and past its first second.
  std::int64_t at = 0;
  for (std::int64_t t = kNewYorkMorning + 1; t < kNewYorkMorning + 3600 && !at; ++t)
    if (book.equals(model_book(t, 4))) at = t;
  EXPECT_NE(at, 0) << "the rows sent are no book of the model";
  // Cancelled: while another book sees the quote move, the first gets nothing more.
  ask_depth(4, aapl("NASDAQ"), 4, false);
  bool moved = false;
  while (!moved) {
    const auto f = client->next_of(IN::MARKET_DEPTH);
    ASSERT_TRUE(f);
    const auto m = f->as<tf::UpdateMktDepth>();
    EXPECT_EQ(m.reqId, 4);
    moved = m.operation == 1;
  }
}

// A fourth book is refused with 309 and its id until one is cancelled; a closed market shows
// the book its last session ended with.
TEST_F(DepthTest, ThreeBooksAtMostAndAClosedMarketShowsItsLastBook) {
  Scenario s;
  s.exchange_rules = true;
  s.replay_start = kSunday;
  s.replay_speed = 1e-6;  // held: a replayed second lasts days
  start(s);
  for (long id = 11; id <= 14; ++id) ask_depth(id, aapl(), 3, id % 2 == 0);
  std::vector<tf::ErrorMessage> errors;
  Book first;
  for (const Frame& f : until_now()) {
    if (f.msg_id == IN::ERR_MSG) errors.push_back(f.as<tf::ErrorMessage>());
    if (f.msg_id == IN::MARKET_DEPTH && f.as<tf::UpdateMktDepth>().reqId == 11) {
      const auto m = f.as<tf::UpdateMktDepth>();
      first.apply(m.position, m.operation, m.side, m.price, m.size.to_double());
    }
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].id, 14);
  EXPECT_EQ(errors[0].errorCode, 309);
  EXPECT_EQ(errors[0].errorString, "Max number (3) of market depth requests has been reached");
  Core core(scenario, false);
  const auto it = std::find_if(core.universe.begin(), core.universe.end(),
                               [](const Instrument& i) { return i.symbol == "AAPL"; });
  const auto closed = core.closed_since(*it);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(first.equals(core.model(*it).book_at(*closed - 1, 3)));

  tf::CancelMktDepth cancel{.reqId = 12, .isSmartDepth = true};
  client->send(OUT::CANCEL_MKT_DEPTH, cancel);
  ask_depth(15, aapl(), 3, false);
  int rows = 0;
  for (const Frame& f : until_now()) {
    EXPECT_NE(f.msg_id, IN::ERR_MSG) << f.as<tf::ErrorMessage>().errorString;
    if (f.msg_id == IN::MARKET_DEPTH && f.as<tf::UpdateMktDepth>().reqId == 15) ++rows;
  }
  EXPECT_EQ(rows, 6);
}

// Trades carry a price, size and exchange, bid/ask and midpoint ticks come only when they
// change, all stamped within the replayed run; a fourth subscription is refused with 10190
// until one is cancelled, and an unknown kind with 321.
TEST_F(DepthTest, TickByTickStreamsEachKindWithinItsLimit) {
  start_running();
  const tws::Contract eur = contract("EUR", "CASH", "IDEALPRO", "USD");
  const auto ask = [&](long id, const tws::Contract& c, const char* kind) {
    tf::ReqTickByTickData q{
        .reqId = id, .contract = c, .tickType = kind, .numberOfTicks = 0, .ignoreSize = false};
    client->send(OUT::REQ_TICK_BY_TICK_DATA, q);
  };
  ask(20, aapl(), "Bogus");
  ask(21, aapl(), "Last");
  ask(22, aapl(), "BidAsk");
  ask(23, eur, "MidPoint");
  ask(24, aapl(), "AllLast");
  std::map<long, std::vector<tf::TickByTick>> ticks;
  std::vector<tf::ErrorMessage> errors;
  const auto take = [&](const Frame& f) {
    if (f.msg_id == IN::ERR_MSG) errors.push_back(f.as<tf::ErrorMessage>());
    if (f.msg_id == IN::TICK_BY_TICK) {
      const auto t = f.as<tf::TickByTick>();
      ticks[t.reqId].push_back(t);
    }
  };
  while (ticks[21].size() < 5 || ticks[22].size() < 5 || ticks[23].size() < 5) {
    const auto f = client->next();
    ASSERT_TRUE(f);
    take(*f);
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].id, 20);
  EXPECT_EQ(errors[0].errorCode, 321);
  EXPECT_EQ(errors[1].id, 24);
  EXPECT_EQ(errors[1].errorCode, 10190);
  EXPECT_EQ(errors[1].errorString, "Max number of tick-by-tick requests has been reached.");
  for (const auto& [id, list] : ticks) {
    SCOPED_TRACE(id);
    for (std::size_t k = 0; k < list.size(); ++k) {
      const auto& t = list[k];
      EXPECT_EQ(t.tickType, id == 21 ? 1 : id == 22 ? 3 : 4);
      EXPECT_GE(t.time, kNewYorkMorning);
      EXPECT_LT(t.time, kNewYorkMorning + 3600);
      if (k) {
        EXPECT_GE(t.time, list[k - 1].time);
      }
      if (id == 21) {
        EXPECT_GT(t.price, 0);
        EXPECT_GT(t.size.to_double(), 0);
        EXPECT_EQ(t.exchange, "NASDAQ");
      } else if (id == 22) {
        EXPECT_LT(t.bidPrice, t.askPrice);
        if (k) {
          EXPECT_TRUE(t.bidPrice != list[k - 1].bidPrice || t.askPrice != list[k - 1].askPrice ||
                      t.bidSize.to_double() != list[k - 1].bidSize.to_double() ||
                      t.askSize.to_double() != list[k - 1].askSize.to_double());
        }
      } else {
        EXPECT_GT(t.midPoint, 0);
        if (k) {
          EXPECT_NE(t.midPoint, list[k - 1].midPoint);
        }
      }
    }
  }
  // Cancelled, the Last stream stops and frees a place for AllLast.
  tf::ReqById cancel{.reqId = 21};
  client->send(OUT::CANCEL_TICK_BY_TICK_DATA, cancel);
  for (const Frame& f : until_now()) take(f);
  const std::size_t lasts = ticks[21].size();
  ask(25, aapl(), "AllLast");
  while (ticks[25].size() < 3) {
    const auto f = client->next();
    ASSERT_TRUE(f);
    take(*f);
  }
  EXPECT_EQ(ticks[25].front().tickType, 2);
  EXPECT_EQ(ticks[21].size(), lasts);
  EXPECT_EQ(errors.size(), 2u);
}

// numberOfTicks: the last ticks of the kind come first, as historical ticks with the
// request's id; on a closed market (Sunday) they are the last session's, and no live tick
// follows. Trades go by Last, quotes by BidAsk, midpoints by MidPoint.
TEST_F(DepthTest, TickByTickHistoryComesFirstFromTheLastSession) {
  Scenario s;
  s.exchange_rules = true;
  s.replay_start = kSunday;
  s.replay_speed = 1e-6;  // held
  start(s);
  constexpr std::int64_t kThursdayEvening = 1'798'765'200;  // 2026-12-31 20:00 New York
  const auto ask = [&](long id, const char* kind, int count) {
    tf::ReqTickByTickData q{.reqId = id,
                            .contract = aapl(),
                            .tickType = kind,
                            .numberOfTicks = count,
                            .ignoreSize = false};
    client->send(OUT::REQ_TICK_BY_TICK_DATA, q);
  };
  ask(30, "Last", 4);
  ask(31, "BidAsk", 3);
  ask(32, "MidPoint", 2);
  std::map<int, std::vector<long long>> times;  // message id -> tick times
  for (const Frame& f : until_now()) {
    EXPECT_NE(f.msg_id, IN::ERR_MSG) << f.as<tf::ErrorMessage>().errorString;
    EXPECT_NE(f.msg_id, IN::TICK_BY_TICK) << "a live tick on a closed market";
    if (f.msg_id == IN::HISTORICAL_TICKS_LAST) {
      const auto m = f.as<tf::HistoricalTicksLast>();
      EXPECT_EQ(m.reqId, 30);
      EXPECT_TRUE(m.done);
      for (const auto& t : m.ticks) {
        times[f.msg_id].push_back(t.time);
        EXPECT_EQ(t.exchange, "NASDAQ");
      }
    } else if (f.msg_id == IN::HISTORICAL_TICKS_BID_ASK) {
      const auto m = f.as<tf::HistoricalTicksBidAsk>();
      EXPECT_EQ(m.reqId, 31);
      for (const auto& t : m.ticks) {
        times[f.msg_id].push_back(t.time);
        EXPECT_LT(t.priceBid, t.priceAsk);
      }
    } else if (f.msg_id == IN::HISTORICAL_TICKS) {
      const auto m = f.as<tf::HistoricalTicks>();
      EXPECT_EQ(m.reqId, 32);
      for (const auto& t : m.ticks) times[f.msg_id].push_back(t.time);
    }
  }
  ASSERT_EQ(times[IN::HISTORICAL_TICKS_LAST].size(), 4u);
  ASSERT_EQ(times[IN::HISTORICAL_TICKS_BID_ASK].size(), 3u);
  ASSERT_EQ(times[IN::HISTORICAL_TICKS].size(), 2u);
  EXPECT_EQ(times[IN::HISTORICAL_TICKS_LAST].back(), kThursdayEvening - 1) << "the session's end";
  EXPECT_EQ(times[IN::HISTORICAL_TICKS_LAST].front(), kThursdayEvening - 4);
  EXPECT_EQ(times[IN::HISTORICAL_TICKS_BID_ASK].back(), kThursdayEvening - 1);
  EXPECT_LT(times[IN::HISTORICAL_TICKS].back(), kThursdayEvening);
}

}  // namespace
}  // namespace twssim
