// What TWS does besides answering, driven through our EClient: exchange calendars and regular
// trading hours, its data rules, its per-connection limits and permissions, the latency
// model, and the orders it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/price_model.h"
#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using testing::Connection;
using testing::contract;
using testing::expect_refused;
using testing::Json;
using testing::kAapl;
using testing::kBtc;
using testing::kEur;
using testing::kHk;
using testing::kQuiet;
using testing::of_id;
using testing::of_order;
using namespace std::chrono_literals;

// Collapses a run of ticks to the distinct tick types in it. The callers compare the set for
// equality, so an unexpected type fails as surely as a missing one.
std::set<int> fields_of(const std::vector<Json>& ticks) {
  std::set<int> fields;
  for (const auto& t : ticks) fields.insert(t["field"].get<int>());
  return fields;
}

// With exchange rules, a closed day is quiet for quotes (past the last session's figures),
// fills and history alike; crypto
// trades through weekends and holidays.
TEST_F(SimTest, CalendarClosesWeekendsAndHolidaysButNotCrypto) {
  struct Row {
    const char* what;
    std::int64_t at;
    const char* zone;
    const char* day;  // the local day of `at`
    tws::Contract contract;
    double quantity;
    bool open;
  };
  const Row rows[] = {
      {"SEHK on Christmas Day", 1'798'164'000, "Asia/Hong_Kong", "20261225", kHk, 200, false},
      {"SEHK on a Saturday", 1'798'250'400, "Asia/Hong_Kong", "20261226", kHk, 200, false},
      {"SEHK on the Monday after", 1'798'423'200, "Asia/Hong_Kong", "20261228", kHk, 200, true},
      {"NASDAQ on Christmas Day", 1'798'210'800, "US/Eastern", "20261225", kAapl, 10, false},
      {"NASDAQ on New Year's Day", 1'798'822'800, "US/Eastern", "20270101", kAapl, 10, false},
      {"NASDAQ on the Monday after", 1'798'470'000, "US/Eastern", "20261228", kAapl, 10, true},
      {"IDEALPRO on Christmas Day", 1'798'210'800, "US/Eastern", "20261225", kEur, 20000, false},
      {"PAXOS on Christmas Day", 1'798'221'600, "US/Central", "20261225", kBtc, 0.01, true},
      {"PAXOS on a Saturday", 1'798'308'000, "US/Central", "20261226", kBtc, 0.01, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scenario s;
    s.exchange_rules = true;
    s.replay_start = row.at;
    s.time_zone = row.zone;
    s.tick_interval = 20ms;
    start(std::move(s));
    auto c = connect(1);
    c->client().reqMktData(1, row.contract, "", false, false, {});
    c->client().placeOrder(10, row.contract, order("BUY", "MKT", row.quantity));
    c->client().reqHistoricalData(2, row.contract, "", "1 D", "1 hour",
                                  row.contract.secType == "STK" ? "TRADES" : "MIDPOINT", 0, 1,
                                  false, {});
    ASSERT_EQ(c->events().wait("historicalDataEnd", 1, 5s, of_id(2)).size(), 1u);
    bool bar_that_day = false;
    for (const auto& b : c->events().of("historicalData"))
      bar_that_day = bar_that_day || b["date"].get<std::string>().rfind(row.day, 0) == 0;
    EXPECT_EQ(bar_that_day, row.open) << "history on " << row.day;
    const auto is_filled = [](const Json& e) { return e["status"] == "Filled"; };
    if (row.open) {
      EXPECT_FALSE(c->events().wait("tickPrice", 1, 5s, of_id(1)).empty());
      EXPECT_FALSE(c->events().wait("orderStatus", 1, 5s, is_filled).empty());
    } else {
      ASSERT_FALSE(
          c->events()
              .wait("orderStatus", 1, 5s, [](const Json& e) { return e["status"] == "Submitted"; })
              .empty());
      std::this_thread::sleep_for(kQuiet);
      // The last session's figures once, the close among them, and no stream of quotes.
      const auto ticks = c->events().of("tickPrice");
      EXPECT_TRUE(fields_of(ticks).count(9));
      EXPECT_EQ(fields_of(ticks).size(), ticks.size()) << "quotes streamed on a closed day";
      EXPECT_TRUE(c->events().wait("orderStatus", 1, 0s, is_filled).empty()) << "filled closed";
    }
  }
}

// useRTH keeps bars to the liquid hours on the days the exchange opens, with or without
// exchange rules; without it, exchange rules keep them to the trading hours.
TEST_F(SimTest, UseRthKeepsHistoryToLiquidHours) {
  constexpr std::int64_t kTuesday2300 = 1'797'998'400;    // 2026-12-22 23:00 New York
  constexpr std::int64_t kChristmas2300 = 1'798'257'600;  // 2026-12-25 23:00 New York
  struct Row {
    const char* what;
    std::int64_t at;
    bool exchange_rules;
    int use_rth;
    std::size_t bars;
    const char* first;
    const char* last;
  };
  const Row rows[] = {
      {"all hours of the day so far", kTuesday2300, false, 0, 1380, "20261222 00:00:00",
       "20261222 22:59:00"},
      {"regular hours", kTuesday2300, false, 1, 390, "20261222 09:30:00", "20261222 15:59:00"},
      {"trading hours", kTuesday2300, true, 0, 960, "20261222 04:00:00", "20261222 19:59:00"},
      {"regular hours, rules", kTuesday2300, true, 1, 390, "20261222 09:30:00",
       "20261222 15:59:00"},
      {"regular hours on a holiday: the day before", kChristmas2300, false, 1, 390,
       "20261224 09:30:00", "20261224 15:59:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scenario s;
    s.exchange_rules = row.exchange_rules;
    s.replay_start = row.at;
    s.time_zone = "US/Eastern";
    start(std::move(s));
    auto c = connect(1);
    c->client().reqHistoricalData(1, kAapl, "", "1 D", "1 min", "TRADES", row.use_rth, 1, false,
                                  {});
    ASSERT_EQ(c->events().wait("historicalDataEnd", 1, 5s).size(), 1u);
    const auto bars = c->events().of("historicalData");
    ASSERT_EQ(bars.size(), row.bars);
    if (bars.empty()) continue;
    EXPECT_EQ(bars.front()["date"], std::string(row.first) + " US/Eastern");
    EXPECT_EQ(bars.back()["date"], std::string(row.last) + " US/Eastern");
  }
  // Realtime bars and kept-up-to-date history too: before the open only those without it.
  Scenario s;
  s.replay_start = 1'797'944'400;  // 2026-12-22 08:00 New York
  s.replay_speed = 60;
  start(std::move(s));
  auto c = connect(1);
  c->client().reqRealTimeBars(2, kAapl, 5, "TRADES", true, {});
  c->client().reqRealTimeBars(3, kAapl, 5, "TRADES", false, {});
  c->client().reqHistoricalData(4, kAapl, "", "3600 S", "1 min", "TRADES", 1, 1, true, {});
  c->client().reqHistoricalData(5, kAapl, "", "3600 S", "1 min", "TRADES", 0, 1, true, {});
  EXPECT_EQ(c->events().wait("realtimeBar", 3, 5s, of_id(3)).size(), 3u);
  EXPECT_FALSE(c->events().wait("historicalDataUpdate", 1, 5s, of_id(5)).empty());
  EXPECT_TRUE(c->events().wait("realtimeBar", 1, 0s, of_id(2)).empty());
  EXPECT_TRUE(c->events().wait("historicalDataUpdate", 1, 0s, of_id(4)).empty());
}

// Volume, WAP and count exist for trades only; forex streams bid and ask, no last.
TEST_F(SimTest, DataRulesQuoteBarsCarryNoTradeFiguresAndForexNoLast) {
  Scenario s;
  s.replay_start = 1'797'903'000;
  s.replay_speed = 60;
  s.tick_interval = 10ms;
  start(std::move(s));
  auto c = connect(1);
  struct Row {
    long id;
    tws::Contract contract;
    const char* what;
    bool trades;
  };
  const Row rows[] = {{1, kEur, "MIDPOINT", false},
                      {2, kEur, "BID", false},
                      {3, kEur, "ASK", false},
                      {4, kAapl, "MIDPOINT", false},
                      {5, kAapl, "TRADES", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    c->client().reqHistoricalData(row.id, row.contract, "", "1800 S", "1 min", row.what, 0, 1,
                                  false, {});
    ASSERT_EQ(c->events().wait("historicalDataEnd", 1, 5s, of_id(row.id)).size(), 1u);
    std::size_t bars = 0;
    for (const auto& b : c->events().wait("historicalData", 1, 0s, of_id(row.id))) {
      ++bars;
      if (row.trades) {
        EXPECT_GT(std::stod(b["volume"].get<std::string>()), 0) << b;
        EXPECT_GT(b["count"].get<int>(), 0) << b;
      } else {
        EXPECT_EQ(b["volume"], "-1") << b;
        EXPECT_EQ(b["wap"], "-1") << b;
        EXPECT_EQ(b["count"], -1) << b;
      }
    }
    EXPECT_EQ(bars, 30u);
  }
  c->client().reqRealTimeBars(6, kEur, 5, "MIDPOINT", false, {});
  c->client().reqRealTimeBars(7, kAapl, 5, "TRADES", false, {});
  for (const auto& b : c->events().wait("realtimeBar", 2, 5s, of_id(6))) {
    EXPECT_EQ(b["volume"], "-1") << b;
    EXPECT_EQ(b["count"], -1) << b;
  }
  for (const auto& b : c->events().wait("realtimeBar", 2, 5s, of_id(7)))
    EXPECT_GT(b["count"].get<int>(), 0) << b;

  c->client().reqMktData(8, kEur, "", false, false, {});
  c->client().reqMktData(9, kAapl, "", false, false, {});
  // Quotes, and the day's high, low, close and open once; forex without a last.
  EXPECT_EQ(fields_of(c->events().wait("tickPrice", 20, 5s, of_id(9))),
            (std::set<int>{1, 2, 4, 6, 7, 9, 14}));
  EXPECT_EQ(fields_of(c->events().wait("tickPrice", 20, 5s, of_id(8))),
            (std::set<int>{1, 2, 6, 7, 9, 14}));
}

// Live data wherever the account has it, whatever type was asked for; delayed data (and its
// tick types) only where it has not and the client asked for delayed data.
TEST_F(SimTest, DataRulesDelayedOnlyWhereLiveIsMissing) {
  Scenario s;
  s.tick_interval = 10ms;
  s.instruments = Json::parse(R"([{"con_id": 265598, "market_data": "delayed"}])");
  start(std::move(s));
  struct Row {
    const char* what;
    int type;
    tws::Contract contract;
    int error;  // 0: none
    int answered_type;
    std::set<int> fields;
  };
  const Row rows[] = {
      {"live, asked live", 1, kEur, 0, 1, {1, 2, 6, 7, 9, 14}},
      {"live, asked delayed", 3, kEur, 0, 1, {1, 2, 6, 7, 9, 14}},
      {"live, asked delayed-frozen", 4, kHk, 0, 1, {1, 2, 4, 6, 7, 9, 14}},
      {"delayed only, asked live", 1, kAapl, 10089, 0, {}},
      {"delayed only, asked delayed", 3, kAapl, 10167, 3, {66, 67, 68, 72, 73, 75, 76}},
  };
  int client = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto c = connect(client++);
    c->client().reqMarketDataType(row.type);
    c->client().reqMktData(5, row.contract, "", false, false, {});
    if (row.error) {
      expect_refused(*c, 5, row.error);
    }
    if (!row.answered_type) {
      std::this_thread::sleep_for(kQuiet);
      EXPECT_TRUE(c->events().of("tickPrice").empty());
      continue;
    }
    const auto types = c->events().wait("marketDataType", 1, 5s, of_id(5));
    ASSERT_EQ(types.size(), 1u);
    EXPECT_EQ(types[0]["type"], row.answered_type);
    EXPECT_EQ(fields_of(c->events().wait("tickPrice", 12, 5s, of_id(5))), row.fields);
  }
}

// Beside the quotes, a stream sends the day's figures once (high, low, volume, the previous
// day's close, the open), each trade's time (45), and what the generic tick list asks for:
// RT volume strings (233), shortable (236), week ranges and average volume (165). A generic
// tick TWS does not know, or one asked of a snapshot, is refused with 321, as TWS does.
TEST_F(SimTest, DayFiguresTradeTimesAndGenericTicks) {
  constexpr std::int64_t kTuesday = 1'797'912'000;  // 2026-12-22 04:00 UTC
  constexpr std::int64_t kMidnight = kTuesday - 4 * 3600;
  Scenario s;
  s.tick_interval = 10ms;
  s.replay_start = kTuesday;
  start(std::move(s));
  auto c = connect(1);
  const auto of = [](Connection& conn, const char* cb, long id) {
    return conn.events().wait(cb, 0, 0ms, of_id(id));
  };
  c->client().reqMktData(5, kAapl, "233,236,165", false, false, {});
  c->client().reqMktData(6, kAapl, "233,999", false, false, {});
  c->client().reqMktData(7, kEur, "236", false, false, {});
  c->client().reqMktData(8, kAapl, "236", true, false, {});
  ASSERT_GE(c->events().wait("tickString", 6, 5s, of_id(5)).size(), 6u);
  ASSERT_GE(c->events().wait("tickPrice", 12, 5s, of_id(7)).size(), 12u);

  std::map<int, std::vector<double>> prices;  // tick type -> prices sent, stream 5
  for (const auto& t : of(*c, "tickPrice", 5))
    prices[t["field"].get<int>()].push_back(t["price"].get<double>());
  for (int type : {6, 7, 9, 14, 15, 16, 17, 18, 19, 20}) {
    ASSERT_EQ(prices[type].size(), 1u) << "tick type " << type << " once";
  }
  const double high = prices[6][0], low = prices[7][0], open = prices[14][0];
  EXPECT_LE(low, open);
  EXPECT_LE(open, high);
  EXPECT_LT(low, high);
  for (int type : {1, 2, 4})
    for (double p : prices[type]) {
      EXPECT_LE(p, high + 0.05) << type;  // within a spread of the day's range
      EXPECT_GE(p, low - 0.05) << type;
    }
  for (const auto& i : builtin_universe()) {
    if (i.con_id != 265598) continue;
    EXPECT_EQ(prices[9][0], PriceModel(Scenario{}.seed, i).mid_at(kMidnight - 1))
        << "the close is the price at the end of the previous day";
  }
  for (int type : {15, 17, 19}) EXPECT_LE(prices[type][0], prices[type + 1][0]) << type;
  EXPECT_LE(prices[19][0], prices[15][0]) << "52 weeks span the 13";
  EXPECT_GE(prices[20][0], prices[16][0]);

  std::map<int, std::vector<std::string>> sizes;
  for (const auto& t : of(*c, "tickSize", 5))
    sizes[t["field"].get<int>()].push_back(t["size"].get<std::string>());
  ASSERT_EQ(sizes[8].size(), 1u);
  EXPECT_GT(std::stod(sizes[8][0]), 0);
  ASSERT_EQ(sizes[21].size(), 1u);
  EXPECT_GT(std::stod(sizes[21][0]), 0);

  // Each trade's time, then its RT volume string: price;size;ms;total;VWAP;single.
  double total = 0;
  int stamps = 0, volumes = 0;
  for (const auto& t : of(*c, "tickString", 5)) {
    const std::string v = t["value"];
    if (t["field"] == 45) {
      ++stamps;
      EXPECT_GE(std::stoll(v), kTuesday);
      EXPECT_LT(std::stoll(v), kTuesday + 600);
      continue;
    }
    ASSERT_EQ(t["field"], 48) << t;
    ++volumes;
    std::vector<std::string> parts;
    for (std::size_t at = 0, end; at <= v.size(); at = end + 1) {
      end = v.find(';', at);
      if (end == std::string::npos) end = v.size();
      parts.push_back(v.substr(at, end - at));
    }
    ASSERT_EQ(parts.size(), 6u) << v;
    // The first trade's total is the day's volume (8); each later trade adds its size.
    const double expected = volumes == 1 ? std::stod(sizes[8][0]) : total + std::stod(parts[1]);
    total = std::stod(parts[3]);
    EXPECT_DOUBLE_EQ(total, expected) << "the day's volume grows by each trade";
    EXPECT_GE(std::stod(parts[4]), low - 0.05) << v;
    EXPECT_LE(std::stod(parts[4]), high + 0.05) << v;
    EXPECT_EQ(parts[5], "false");
  }
  EXPECT_GE(stamps, 3);
  EXPECT_EQ(stamps, volumes);
  const auto shortable = of(*c, "tickGeneric", 5);
  ASSERT_EQ(shortable.size(), 1u);
  EXPECT_EQ(shortable[0]["field"], 46);
  EXPECT_EQ(shortable[0]["value"], 3.0);

  const auto refused = c->events().wait("error", 1, 5s, of_id(6));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["code"], 321);
  EXPECT_NE(refused[0]["text"].get<std::string>().find("Incorrect generic tick list of 999"),
            std::string::npos)
      << refused[0];
  EXPECT_TRUE(of(*c, "tickPrice", 6).empty());
  expect_refused(
      *c, 8, 321,
      "Error validating request.-'bW' : cause - Snapshot market data subscription is not "
      "applicable to generic ticks");
  EXPECT_TRUE(of(*c, "tickPrice", 8).empty());
  // Forex: never shortable, no volume, no trades.
  EXPECT_TRUE(of(*c, "tickGeneric", 7).empty());
  EXPECT_TRUE(of(*c, "tickString", 7).empty());
  for (const auto& t : of(*c, "tickSize", 7)) EXPECT_NE(t["field"], 8) << t;
}

// IB's limits per connection, each only when asked for; off, the same requests all pass.
// On a held clock the prices stand still and only sizes move: after the first quote, a bid
// or ask whose size moved comes as a size tick alone (0, 3), each trade as its size (5) with
// a price tick only when its price changed; never a size tick that repeats the size it had.
TEST_F(SimTest, SizeOnlyUpdatesComeAsSizeTicks) {
  Scenario s;
  s.tick_interval = 5ms;
  s.replay_start = 1'797'951'600;  // Tue 2026-12-22 10:00 New York
  s.replay_speed = 1e-6;
  start(std::move(s));
  auto c = connect(1);
  c->client().reqMktData(5, kAapl, "", false, false, {});
  c->events().wait("tickSize", 40, 5s, [](const Json& e) { return e["field"] == 5; });
  std::map<int, int> prices;       // price ticks per field
  std::map<int, int> size_only;    // size ticks that came without a price tick
  std::map<int, std::string> had;  // each size field's last size
  int carried = -1;                // the size field a price tick just carried
  for (const Json& e : c->events().events()) {
    if (e["cb"] == "tickPrice" && e["id"] == 5) {
      ++prices[e["field"].get<int>()];
      carried = tws::TickTypeEnum::size_tick_for(e["field"].get<int>());
    } else if (e["cb"] == "tickSize" && e["id"] == 5) {
      const int field = e["field"].get<int>();
      const std::string size = e["size"].get<std::string>();
      if (field != carried) {
        ++size_only[field];
        if (field != 5) {
          EXPECT_NE(size, had[field]) << "field " << field << ": " << e;
        }
      }
      carried = -1;
      had[field] = size;
    }
  }
  EXPECT_EQ(prices[1], 1) << "the bid's price never moved";
  EXPECT_EQ(prices[2], 1) << "the ask's price never moved";
  EXPECT_GT(size_only[0], 5);
  EXPECT_GT(size_only[3], 5);
  EXPECT_GT(size_only[5], 5) << "trades at the last trade's price";
  EXPECT_GT(prices[4], 1) << "trades alternate between bid and ask";
}

// A scenario's halt: tick 49 with its kind (1 halted, 2 a volatility halt), then no quotes,
// and no fills; other instruments trade on.
TEST_F(SimTest, AHaltedInstrumentSaysSoAndStaysQuiet) {
  Scenario s;
  s.tick_interval = 10ms;
  s.instruments = Json::parse(R"([{"con_id": 265598, "halted": 1},
                                  {"con_id": 57326449, "halted": 2}])");
  start(std::move(s));
  auto c = connect(1);
  c->client().reqMktData(5, kAapl, "", false, false, {});
  c->client().reqMktData(6, kHk, "", true, false, {});
  c->client().reqMktData(7, kEur, "", false, false, {});
  const auto halted =
      c->events().wait("tickGeneric", 2, 5s, [](const Json& e) { return e["field"] == 49; });
  ASSERT_EQ(halted.size(), 2u);
  std::map<long, double> kind;
  for (const Json& e : halted) kind[e["id"].get<long>()] = e["value"].get<double>();
  EXPECT_EQ(kind, (std::map<long, double>{{5, 1.0}, {6, 2.0}}));
  c->events().wait("tickSnapshotEnd", 1, 5s, of_id(6));
  c->client().placeOrder(100, kAapl, order("BUY", "MKT", 10));
  ASSERT_GE(c->events().wait("tickSize", 10, 5s, of_id(7)).size(), 10u) << "forex quotes on";
  std::this_thread::sleep_for(kQuiet);
  for (const long id : {5L, 6L}) {
    EXPECT_TRUE(c->events().wait("tickPrice", 1, 0ms, of_id(id)).empty()) << id;
    EXPECT_TRUE(c->events().wait("tickSize", 1, 0ms, of_id(id)).empty()) << id;
  }
  EXPECT_TRUE(c->events().of("execDetails").empty()) << "a halted market fills nothing";
}

TEST_F(SimTest, LimitsLinesStreamsPacingFloodAndPermissions) {
  const auto ask = [](Connection& c, int n) {
    for (int id = 1; id <= n; ++id) c.client().reqMktData(id, kEur, "", false, false, {});
  };
  const auto bars = [](Connection& c, int n) {
    for (int id = 1; id <= n; ++id) c.client().reqRealTimeBars(id, kEur, 5, "MIDPOINT", false, {});
  };
  const auto history = [](Connection& c, int n, bool identical, const char* bar_size = "1 secs") {
    // Request k asks for k seconds (k bars of 1 s, or one daily bar): distinct, and few bars.
    for (int id = 1; id <= n; ++id)
      c.client().reqHistoricalData(id, kEur, "", identical ? "60 S" : std::to_string(id) + " S",
                                   bar_size, "MIDPOINT", 0, 1, false, {});
  };
  const auto flood = [](Connection& c, int n) {
    for (int k = 0; k < n; ++k) c.client().reqCurrentTime();
  };
  struct Row {
    const char* what;
    const char* limits;  // the scenario's "limits"
    std::function<void(Connection&)> send;
    long refused_id;  // the id refused, -1 for the connection; 0: nothing refused
    int code;
    const char* text;
  };
  const char* kPacing =
      "Historical Market Data Service error message:Historical data request pacing violation";
  const Row rows[] = {
      {"line 101", R"({"market_data_lines": 100})", [&](Connection& c) { ask(c, 101); }, 101, 101,
       "Max number of tickers has been reached"},
      {"100 lines", R"({"market_data_lines": 100})", [&](Connection& c) { ask(c, 100); }, 0, 0, ""},
      {"stream 51", R"({"realtime_bar_streams": 50})", [&](Connection& c) { bars(c, 51); }, 51, 420,
       "Invalid Real-time Query:Max number of realtime bar requests has been reached"},
      {"identical history within 15 s", R"({"historical_pacing": true})",
       [&](Connection& c) { history(c, 2, true); }, 2, 162, kPacing},
      {"history 61 in 10 minutes", R"({"historical_pacing": true})",
       [&](Connection& c) { history(c, 61, false); }, 61, 162, kPacing},
      {"61 daily histories in 10 minutes: large bars are not counted",
       R"({"historical_pacing": true})", [&](Connection& c) { history(c, 61, false, "1 day"); }, 0,
       0, ""},
      {"51 messages in a second", R"({"messages_per_second": 50})",
       [&](Connection& c) { flood(c, 60); }, -1, 100,
       "Max rate of messages per second has been exceeded:max=50 rec=51"},
      {"off: 101 lines, 51 streams, 61 histories, 60 messages", "false",
       [&](Connection& c) {
         ask(c, 101);
         for (int id = 201; id <= 251; ++id)
           c.client().reqRealTimeBars(id, kEur, 5, "MIDPOINT", false, {});
         history(c, 2, true);
         flood(c, 60);
       },
       0, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Scenario s = Scenario::from_json(Json{{"limits", Json::parse(row.limits)}});
    s.replay_start = 1'797'903'000;  // a Tuesday (09:30 Hong Kong): history has bars to pace
    s.tick_interval = 1s;
    start(std::move(s));
    auto c = connect(1);
    row.send(*c);
    c->client().reqCurrentTime();  // answered after everything before it
    const auto refusals = [&] {
      std::vector<Json> out;
      for (const auto& e : c->events().of("error"))
        // Leaving out the farm notices and our client's own reports of the disconnection:
        // the reset it causes with requests still unread (509), and a request sent after
        // it (504).
        if (e["code"] != 2104 && e["code"] != 2106 && e["code"] != 2158 && e["code"] != 509 &&
            e["code"] != 504)
          out.push_back(e);
      return out;
    };
    if (row.refused_id == -1) {
      EXPECT_FALSE(c->events().wait("connectionClosed", 1, 5s).empty()) << "disconnected";
    } else {
      ASSERT_FALSE(c->events().wait("currentTime", 1, 5s).empty());
    }
    const auto errors = refusals();
    if (!row.code) {
      EXPECT_TRUE(errors.empty()) << errors.front();
      EXPECT_TRUE(c->events().of("connectionClosed").empty());
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << Json(errors).dump();
    EXPECT_EQ(errors[0]["id"], row.refused_id);
    EXPECT_EQ(errors[0]["code"], row.code);
    EXPECT_EQ(errors[0]["text"], row.text);
  }
}

TEST_F(SimTest, LimitsMarketDataPermissionsPerInstrument) {
  Scenario s;
  s.instruments = Json::parse(
      R"([{"con_id": 57326449, "market_data": "none"}, {"con_id": 265598, "market_data": "delayed"}])");
  start(std::move(s));
  struct Row {
    int type;
    tws::Contract contract;
    int code;
  };
  const Row rows[] = {{1, kHk, 354}, {3, kHk, 354}, {1, kAapl, 10089}, {3, kAapl, 10167}};
  long id = 1;
  auto c = connect(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.type) + " " + row.contract.symbol);
    c->client().reqMarketDataType(row.type);
    c->client().reqMktData(id, row.contract, "", false, false, {});
    expect_refused(*c, id, row.code);
    ++id;
  }
  const auto texts = c->events().of("error");
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [](const Json& e) {
                           return e["text"] == "Requested market data is not subscribed.";
                         }),
            texts.end());
}

// Answers come the configured delay after the request; a download still held back can be
// cancelled without a trace; realtime bars follow the wall clock's 5-second boundaries.
TEST_F(SimTest, LatencyModelDelaysStartUpAnswers) {
  Scenario s;
  // The values are milliseconds, 300 for each of the three delays, well above a loopback round
  // trip.
  s.latency = parse_latency("contract_details=300,history=300,first_tick=300");
  start(std::move(s));
  auto c = connect(1);
  // The clock starts before the request is sent, so the result covers the whole delay. It is
  // compared with a lower bound alone, and a slow machine cannot fail it. steady_clock is immune
  // to adjustments of the system time.
  const auto took = [&](auto request, const char* cb, long id) {
    const auto begin = std::chrono::steady_clock::now();
    request();
    EXPECT_FALSE(
        c->events()
            .wait(cb, 1, 5s,
                  [id](const Json& e) { return e.value("id", e.value("reqId", 0L)) == id; })
            .empty())
        << cb;
    return std::chrono::steady_clock::now() - begin;
  };
  EXPECT_GE(took([&] { c->client().reqContractDetails(1, kHk); }, "contractDetails", 1), 300ms);
  EXPECT_FALSE(c->events().wait("contractDetailsEnd", 1, 5s).empty());
  EXPECT_GE(took(
                [&] {
                  c->client().reqHistoricalData(2, kHk, "", "1 D", "1 hour", "TRADES", 0, 1, false,
                                                {});
                },
                "historicalDataEnd", 2),
            300ms);
  EXPECT_GE(took([&] { c->client().reqMktData(3, kEur, "", false, false, {}); }, "tickPrice", 3),
            300ms);
  EXPECT_GE(
      took([&] { c->client().reqMktData(4, kEur, "", true, false, {}); }, "tickSnapshotEnd", 4),
      300ms);
  c->client().reqHistoricalData(5, kHk, "", "1 D", "1 hour", "TRADES", 0, 1, false, {});
  // Sent straight after the request, while the answer is still held back for its 300 ms. The 500
  // ms pause that follows outlasts that delay, so an answer that escaped the cancel would be on
  // record by then.
  c->client().cancelHistoricalData(5);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(c->events().wait("historicalDataEnd", 1, 0s, of_id(5)).empty());
  EXPECT_TRUE(c->events().wait("error", 1, 0s, of_id(5)).empty()) << "no 366 for it";
}

TEST_F(SimTest, LatencyModelRealtimeBarsOnTheWallClocksFiveSeconds) {
  Scenario s;
  s.latency.realtime_bar = 200ms;
  start(std::move(s));
  auto c = connect(1);
  c->client().reqRealTimeBars(1, kEur, 5, "MIDPOINT", false, {});
  std::vector<double> late;  // seconds after each bar's end
  std::vector<long> times;
  // The wait counts from the start of the connection, so n grows from 1 to 2 and back() is the
  // newest bar. The 8 s leave room for a five-second bar and its delay.
  for (std::size_t n = 1; n <= 2; ++n) {
    const auto bars = c->events().wait("realtimeBar", n, 8s);
    ASSERT_EQ(bars.size(), n);
    // Bar times are epoch seconds, so this needs system_clock where the test above could use
    // steady_clock.
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    times.push_back(bars.back()["time"].get<long>());
    // A bar carries its start time, so its end is five seconds later: one stamped 1000 ends at
    // 1005, and seen at 1005.3 it is 0.3 s late.
    late.push_back(now - static_cast<double>(times.back() + 5));
  }
  EXPECT_EQ(times[1] - times[0], 5);
  for (double l : late) {
    // The lower bound is the configured 200 ms. The upper one leaves slack for scheduling yet
    // rules out a bar held until the next boundary, which would be at least 5 s late.
    EXPECT_GE(l, 0.2);
    EXPECT_LT(l, 2.0);
  }
}

// Orders no broker takes: an error for the order id, then the order reads Inactive.
TEST_F(SimTest, RefusesOrdersWithBadPricesOrSizes) {
  start();
  auto c = connect(1);
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* type;
    double quantity, limit, aux;
    int code;
    const char* text;
  };
  const Row rows[] = {
      {"LMT", 200, 0, tws::UNSET_DOUBLE, 201,
       "Order rejected - reason:The limit price must be a positive number, not 0."},
      {"LMT", 200, -1, tws::UNSET_DOUBLE, 201,
       "Order rejected - reason:The limit price must be a positive number, not -1."},
      {"LMT", 200, inf, tws::UNSET_DOUBLE, 201,
       "Order rejected - reason:The limit price must be a positive number, not inf."},
      {"LMT", 200, tws::UNSET_DOUBLE, tws::UNSET_DOUBLE, 201,
       "Order rejected - reason:The limit price must be a positive number, not unset."},
      {"STP", 200, tws::UNSET_DOUBLE, -6.5, 201,
       "Order rejected - reason:The stop price must be a positive number, not -6.5."},
      {"MKT", 0, tws::UNSET_DOUBLE, tws::UNSET_DOUBLE, 434, "The order size cannot be zero."},
      {"MKT", -200, tws::UNSET_DOUBLE, tws::UNSET_DOUBLE, 201,
       "Order rejected - reason:The order size must be a positive number, not -200."},
  };
  long id = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.text);
    tws::Order o = order("BUY", row.type, row.quantity, row.limit);
    o.auxPrice = row.aux;
    c->client().placeOrder(id, kHk, o);
    expect_refused(*c, id, row.code, row.text);
    const auto status = c->events().wait("orderStatus", 1, 5s, of_order(id));
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]["status"], "Inactive");
    EXPECT_EQ(status[0]["filled"], "0");
    EXPECT_TRUE(c->events().wait("openOrder", 1, 0s, of_order(id)).empty());
    ++id;
  }
  // A working order asked to change to a bad price keeps working.
  c->client().placeOrder(id, kHk, order("BUY", "LMT", 200, 1.0));
  ASSERT_FALSE(c->events()
                   .wait("orderStatus", 2, 5s, [&](const Json& e) { return e["orderId"] == id; })
                   .empty());
  c->client().placeOrder(id, kHk, order("BUY", "LMT", 200, -1.0));
  ASSERT_EQ(c->events().wait("error", 1, 5s, of_id(id)).size(), 1u);
  std::this_thread::sleep_for(kQuiet);
  for (const auto& e : c->events().wait("orderStatus", 1, 0s, of_order(id)))
    EXPECT_NE(e["status"], "Inactive");
}

}  // namespace
}  // namespace twssim
