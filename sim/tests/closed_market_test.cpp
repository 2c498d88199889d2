// A closed market under exchange rules, as TWS shows it: a market-data request is answered at
// once with the figures the last session ended with and then stays quiet; realtime bars and
// kept-up-to-date history send nothing; all of them resume at the open. Scripted clocks on a
// Sunday, a holiday, the hour before an open and the lunch break.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>

#include "sim/price_model.h"
#include "sim/tests/closed_days.h"
#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using namespace testing;  // the scripted days and instruments
using testing::contract;
using testing::Json;
using testing::kQuiet;
using testing::of_id;
using namespace std::chrono_literals;

// A history request as the tables below vary it: TRADES bars up to now.
struct Bars {
  tws::Contract contract;
  const char* duration;
  const char* bar_size;
  int use_rth;
};
void ask_bars(Connection& c, long id, const Bars& b, int format_date) {
  c.client().reqHistoricalData(id, b.contract, "", b.duration, b.bar_size, "TRADES", b.use_rth,
                               format_date, false, {});
}
// The dates of the bars request `id` got, in order, once its end arrived.
std::vector<std::string> bar_dates(Connection& c, long id) {
  EXPECT_EQ(c.events().wait("historicalDataEnd", 1, 5s, of_id(id)).size(), 1u) << id;
  std::vector<std::string> dates;
  for (const auto& b : c.events().of("historicalData"))
    if (b["id"] == id) dates.push_back(b["date"]);
  return dates;
}

// The close a closed market shows is the price the model had in the session's last second.
double close_at(std::int64_t con_id, std::int64_t closed) {
  return model_of(con_id).mid_at(closed - 1);
}

TEST_F(SimTest, ClosedMarketAnswersAtOnceWithTheLastSessionsFiguresThenStaysQuiet) {
  struct Row {
    const char* what;
    std::int64_t at;
    tws::Contract contract;
    std::int64_t con_id;
    std::int64_t closed;  // when the session whose figures show ended
    bool delayed;
    std::map<int, bool> fields;  // tick type -> carries a size tick
  };
  const std::map<int, bool> live = {{4, true}, {9, false}, {1, true}, {2, true}};
  const std::map<int, bool> forex = {{9, false}, {1, true}, {2, true}};  // no last
  const std::map<int, bool> delayed = {{68, true}, {75, false}, {66, true}, {67, true}};
  const Row rows[] = {
      {"SEHK on a Sunday", kSunday, kHk, 57326449, kHkNewYearsEve, false, live},
      {"NASDAQ on a Sunday", kSunday, kAapl, 265598, kUsNewYearsEve, false, live},
      {"forex on a Sunday: no last", kSunday, kEur, 12087792, kFxNewYearsEve, false, forex},
      {"NASDAQ on Christmas Day", kChristmas, kAapl, 265598, kChristmasEve, false, live},
      {"SEHK the hour before the open", kBeforeHkOpen, kHk, 57326449, kHkNewYearsEve, false, live},
      {"SEHK at lunch", kHkLunch, kHk, 57326449, kHkNoon, false, live},
      {"NASDAQ delayed on a Sunday", kSunday, kAapl, 265598, kUsNewYearsEve, true, delayed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scenario s;
    s.exchange_rules = true;
    s.replay_start = row.at;
    s.tick_interval = 10ms;
    if (row.delayed)
      s.instruments = Json::parse(R"([{"con_id": 265598, "market_data": "delayed"}])");
    start(std::move(s));
    auto c = connect(1);
    if (row.delayed) c->client().reqMarketDataType(3);
    c->client().reqMktData(1, row.contract, "", false, false, {});
    c->client().reqMktData(2, row.contract, "", true, false, {});
    ASSERT_EQ(c->events().wait("tickSnapshotEnd", 1, 5s, of_id(2)).size(), 1u);
    std::map<long, std::map<int, double>> prices;  // request id -> tick type -> price
    std::map<long, std::set<int>> sizes;
    for (const auto& t : c->events().of("tickPrice")) {
      EXPECT_FALSE(prices[t["id"]].count(t["field"])) << "tick type " << t["field"] << " twice";
      prices[t["id"]][t["field"]] = t["price"];
    }
    for (const auto& t : c->events().of("tickSize")) sizes[t["id"]].insert(t["field"].get<int>());
    for (const long id : {1L, 2L}) {
      SCOPED_TRACE(id == 1 ? "stream" : "snapshot");
      std::set<int> types, with_size;
      for (const auto& [type, sized] : row.fields) {
        types.insert(type);
        if (sized) with_size.insert(tws::TickTypeEnum::size_tick_for(type));
      }
      std::set<int> got;
      for (const auto& [type, price] : prices[id]) got.insert(type);
      EXPECT_EQ(got, types);
      EXPECT_EQ(sizes[id], with_size);
      const int close = row.delayed ? 75 : 9;
      EXPECT_DOUBLE_EQ(prices[id][close], close_at(row.con_id, row.closed));
      const int bid = row.delayed ? 66 : 1, ask = row.delayed ? 67 : 2;
      EXPECT_LT(prices[id][bid], prices[id][ask]);
    }
    // Nothing more until the open: the figures came once.
    const std::size_t answered = c->events().of("tickPrice").size();
    std::this_thread::sleep_for(kQuiet);
    EXPECT_EQ(c->events().of("tickPrice").size(), answered);
  }
}

// Five seconds before SEHK's Monday open at 20x: the closing figures at once, then nothing
// until 09:30, when quotes, realtime bars and the kept-up-to-date history all start.
TEST_F(SimTest, ClosedMarketStreamsResumeAtTheOpen) {
  constexpr std::int64_t kOpen = 1'799'026'200;  // 2027-01-04 09:30 Hong Kong
  Scenario s;
  s.exchange_rules = true;
  s.replay_start = kOpen - 5;
  s.replay_speed = 20;
  s.tick_interval = 10ms;
  start(std::move(s));
  auto c = connect(1);
  c->client().reqMktData(1, kHk, "", false, false, {});
  c->client().reqRealTimeBars(2, kHk, 5, "TRADES", false, {});
  c->client().reqHistoricalData(3, kHk, "", "1800 S", "1 min", "TRADES", 0, 1, true, {});
  const auto bars = c->events().wait("realtimeBar", 2, 5s, of_id(2));
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0]["time"], kOpen) << "no bar of the closed market";
  EXPECT_EQ(bars[1]["time"], kOpen + 5);
  const auto updates = c->events().wait("historicalDataUpdate", 1, 5s, of_id(3));
  ASSERT_FALSE(updates.empty());
  for (const auto& u : c->events().of("historicalDataUpdate"))
    EXPECT_GE(u["date"].get<std::string>(), "20270104 09:30:00") << "an update while closed";
  // Bids: the closing one, then live ones from the open.
  const auto bids = c->events().wait("tickPrice", 3, 5s,
                                     [](const Json& e) { return e["id"] == 1 && e["field"] == 1; });
  EXPECT_GE(bids.size(), 3u);
  EXPECT_EQ(c->events().of("tickPrice")[1]["field"], 9) << "the close came first, at once";
}

// History on a Sunday under exchange rules follows each exchange's calendar: "N D" is the N
// trading days before, stamps and trade dates are the exchange's own, weeks and months are
// dated by their first trading day.
TEST_F(SimTest, HistoryOnASundayIsTheLastTradingDaysInTheExchangesZone) {
  const tws::Contract es = contract("ES", "FUT", "CME", "USD", "20270319");
  const tws::Contract es_june = contract("ES", "FUT", "CME", "USD", "20270618");
  struct Row {
    const char* what;
    Bars bars;
    int format_date;
    std::vector<std::string> dates;  // empty: check only the first and last
    const char* first;
    const char* last;
  };
  const std::vector<Row> rows = {
      {"NASDAQ, 1 D of RTH hours: Thursday, from the 09:30 open",
       {kAapl, "1 D", "1 hour", 1},
       1,
       {"20261231 09:30:00 US/Eastern", "20261231 10:00:00 US/Eastern",
        "20261231 11:00:00 US/Eastern", "20261231 12:00:00 US/Eastern",
        "20261231 13:00:00 US/Eastern", "20261231 14:00:00 US/Eastern",
        "20261231 15:00:00 US/Eastern"},
       "",
       ""},
      {"SEHK, 2 D of RTH hours: Wednesday and Thursday, none at lunch",
       {kHk, "2 D", "1 hour", 1},
       1,
       {},
       "20261230 09:30:00 Asia/Hong_Kong",
       "20261231 15:00:00 Asia/Hong_Kong"},
      {"CME, 1 D of all hours: Thursday in Chicago",
       {es, "1 D", "1 hour", 0},
       1,
       {},
       "20261231 00:00:00 US/Central",
       "20261231 23:00:00 US/Central"},
      {"NASDAQ, 5 D of days: trade dates, past Christmas",
       {kAapl, "5 D", "1 day", 0},
       1,
       {"20261224", "20261228", "20261229", "20261230", "20261231"},
       "",
       ""},
      {"NASDAQ, days with formatDate 2: still trade dates",
       {kAapl, "2 D", "1 day", 0},
       2,
       {"20261230", "20261231"},
       "",
       ""},
      {"NASDAQ, 2 W of weeks: by their first trading day",
       {kAapl, "2 W", "1 week", 0},
       1,
       {"20261221", "20261228"},
       "",
       ""},
      {"NASDAQ, 1 Y of months: by their first trading day",
       {kAapl, "1 Y", "1 month", 0},
       1,
       {},
       "",
       "20261201"},
  };
  Scenario s;
  s.exchange_rules = true;
  s.replay_start = kSunday;
  // ES June lists next week: no history yet.
  s.instruments = Json::parse(R"([{"con_id": 649180678, "history_start": "20270111"}])");
  start(std::move(s));
  auto c = connect(1);
  long id = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ++id;
    ask_bars(*c, id, row.bars, row.format_date);
    const auto dates = bar_dates(*c, id);
    ASSERT_FALSE(dates.empty());
    if (!row.dates.empty()) {
      EXPECT_EQ(dates, row.dates);
    }
    if (*row.first) {
      EXPECT_EQ(dates.front(), row.first);
    }
    if (*row.last) {
      EXPECT_EQ(dates.back(), row.last);
    }
  }
  // A window with no session in it; an end TWS cannot read; an end without a zone (read in
  // the session's zone: 23:00 Hong Kong is 10:00 in New York).
  c->client().reqHistoricalData(30, kAapl, "", "1800 S", "1 min", "TRADES", 0, 1, false, {});
  c->client().reqHistoricalData(31, kAapl, "Thursday", "1 D", "1 hour", "TRADES", 1, 1, false, {});
  c->client().reqHistoricalData(32, kAapl, "20261231 23:00:00", "3600 S", "1 min", "TRADES", 1, 1,
                                false, {});
  // No bar at all: 162 "no data", never an empty list; also for a listing younger than the
  // window and for quotes on a closed day.
  c->client().reqHistoricalData(33, es_june, "", "5 D", "1 day", "TRADES", 0, 1, false, {});
  c->client().reqHistoricalData(34, kHk, "20270103 12:00:00 Asia/Hong_Kong", "7200 S", "1 min",
                                "MIDPOINT", 1, 2, false, {});
  const std::pair<long, const char*> no_data[] = {
      {30, "AAPL@SMART Trades"}, {33, "ESM7@CME Trades"}, {34, "1157@SEHK Midpoint"}};
  for (const auto& [req, what] : no_data) {
    SCOPED_TRACE(req);
    expect_refused(*c, req, 162,
                   std::string("Historical Market Data Service error message:HMDS query returned "
                               "no data: ") +
                       what);
  }
  expect_refused(*c, 31, 10314);
  expect_refused(*c, 32, 2174);
  ASSERT_EQ(c->events().wait("historicalDataEnd", 1, 5s, of_id(32)).size(), 1u);
  for (long req : {30L, 31L, 33L, 34L}) {
    EXPECT_TRUE(c->events().wait("historicalDataEnd", 1, 0s, of_id(req)).empty()) << req;
    EXPECT_TRUE(c->events().wait("historicalData", 1, 0s, of_id(req)).empty()) << req;
  }
}

// A daily bar covers the hours its request keeps: with useRTH the liquid hours alone (it
// opens at the 09:30 bar's open and trades what those hours trade), without it the whole day.
TEST_F(SimTest, DailyBarsOfRegularHoursKeepToTheLiquidHours) {
  Scenario s;
  s.replay_start = kSunday;
  start(std::move(s));
  auto c = connect(1);
  const auto bars = [&](long id, const char* bar_size, int use_rth) {
    c->client().reqHistoricalData(id, kAapl, "", "1 D", bar_size, "TRADES", use_rth, 1, false, {});
    EXPECT_EQ(c->events().wait("historicalDataEnd", 1, 5s, of_id(id)).size(), 1u);
    std::vector<Json> out;
    for (const auto& b : c->events().of("historicalData"))
      if (b["id"] == id) out.push_back(b);
    return out;
  };
  const auto volume = [](const Json& b) { return std::stod(b["volume"].get<std::string>()); };
  for (int use_rth : {1, 0}) {
    SCOPED_TRACE(use_rth);
    const auto hours = bars(10 + use_rth, "1 hour", use_rth);
    const auto day = bars(20 + use_rth, "1 day", use_rth);
    ASSERT_FALSE(hours.empty());
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0]["date"], "20261231");
    EXPECT_EQ(day[0]["open"], hours.front()["open"]);
    double traded = 0;
    for (const auto& h : hours) traded += volume(h);
    // The day's bar samples more coarsely than the hours, so its volume is near their sum.
    EXPECT_NEAR(volume(day[0]), traded, traded * 0.1);
  }
}

// Plain mode (no exchange rules) on a Sunday after New Year's Day and the hour before SEHK's
// Monday open: quotes stream at all hours (the demo and scripts rely on it), but history keeps
// the exchange's calendar: no weekend or holiday bars, "N D" counts trading days back, and a
// window without a bar is 162; only useRTH keeps to the sessions.
TEST_F(SimTest, PlainModeHistoryKeepsTheCalendarsWhileQuotesStream) {
  struct Row {
    const char* what;
    Bars bars;
    std::vector<std::string> dates;  // empty: 162 "no data"
  };
  std::vector<std::string> thursday_hours;
  for (int h = 0; h < 24; ++h)
    thursday_hours.push_back(std::string("20261231 ") + (h < 10 ? "0" : "") + std::to_string(h) +
                             ":00:00 Asia/Hong_Kong");
  const std::vector<std::pair<std::int64_t, std::vector<Row>>> clocks = {
      {kSunday,
       {{"days: past Christmas, no weekend, no New Year's Day",
         {kAapl, "5 D", "1 day", 0},
         {"20261224", "20261228", "20261229", "20261230", "20261231"}},
        {"1 D of hours: every hour of Thursday", {kHk, "1 D", "1 hour", 0}, thursday_hours},
        {"the last half hour: none", {kAapl, "1800 S", "1 min", 0}, {}}}},
      {kBeforeHkOpen,
       {{"useRTH: Thursday's sessions, none at lunch",
         {kHk, "1 D", "1 hour", 1},
         {"20261231 09:30:00 Asia/Hong_Kong", "20261231 10:00:00 Asia/Hong_Kong",
          "20261231 11:00:00 Asia/Hong_Kong", "20261231 13:00:00 Asia/Hong_Kong",
          "20261231 14:00:00 Asia/Hong_Kong", "20261231 15:00:00 Asia/Hong_Kong"}}}},
  };
  for (const auto& [at, rows] : clocks) {
    Scenario s;
    s.replay_start = at;
    s.tick_interval = 10ms;
    start(std::move(s));
    auto c = connect(1);
    c->client().reqMktData(1, kAapl, "", false, false, {});
    long id = 10;
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      ++id;
      ask_bars(*c, id, row.bars, 1);
      if (row.dates.empty()) {
        expect_refused(*c, id, 162);
        continue;
      }
      EXPECT_EQ(bar_dates(*c, id), row.dates);
    }
    const auto bids = c->events().wait(
        "tickPrice", 3, 5s, [](const Json& e) { return e["id"] == 1 && e["field"] == 1; });
    EXPECT_EQ(bids.size(), 3u) << "quotes stream on a closed day in plain mode";
  }
}

}  // namespace
}  // namespace twssim
