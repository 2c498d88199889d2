// The simulator's models without sockets: instrument matching, time texts, the price
// process and historical bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <nlohmann/json.hpp>

#include "sim/calendar.h"
#include "sim/historical.h"
#include "sim/instrument.h"
#include "sim/price_model.h"
#include "sim/time_text.h"
#include "sim/trading_hours.h"

namespace twssim {
namespace {

// Results are compared as an ordered list, so the ES query without an expiry must give ESH7 before
// ESM7, not just the same two contracts.
TEST(InstrumentMatch, MatchesLikeTws) {
  const auto universe = builtin_universe();
  // An empty text or a zero conId leaves that field out of the match, yet a query with neither
  // conId nor symbol matches nothing, however much else it gives. An expiry may be a full date or
  // a month: 202706 finds ESM7, while the near miss 20270320 does not find the contract of
  // 20270319.
  struct Case {
    ContractQuery query;
    std::vector<std::string> local_symbols;
  };
  const Case cases[] = {
      {{0, "1157", "STK", "", "SEHK", "HKD", ""}, {"1157"}},
      {{0, "aapl", "STK", "", "SMART", "USD", ""}, {"AAPL"}},
      {{0, "AAPL", "STK", "", "NASDAQ", "USD", ""}, {"AAPL"}},  // a valid exchange
      {{0, "EUR", "CASH", "", "IDEALPRO", "USD", ""}, {"EUR.USD"}},
      {{0, "BTC", "CRYPTO", "", "PAXOS", "USD", ""}, {"BTC.USD"}},
      {{0, "ES", "FUT", "20270319", "CME", "USD", ""}, {"ESH7"}},
      {{0, "ES", "FUT", "202706", "CME", "USD", ""}, {"ESM7"}},    // a contract month
      {{0, "ES", "FUT", "", "CME", "USD", ""}, {"ESH7", "ESM7"}},  // no expiry: every one
      {{637533641, "", "", "", "", "", ""}, {"ESH7"}},             // by conId alone
      {{0, "1157", "STK", "", "SEHK", "USD", ""}, {}},             // wrong currency
      {{0, "1157", "CASH", "", "SEHK", "HKD", ""}, {}},            // wrong type
      {{0, "ES", "FUT", "20270320", "CME", "USD", ""}, {}},        // wrong expiry
      {{0, "", "STK", "", "SMART", "USD", ""}, {}},                // no symbol at all
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // Only local symbols are kept, since the contracts of one future share their symbol and would
    // look alike in a failure text.
    for (const Instrument* i : match_instruments(universe, c.query)) got.push_back(i->local_symbol);
    EXPECT_EQ(got, c.local_symbols)
        << c.query.symbol << " " << c.query.exchange << " " << c.query.last_trade_date;
  }
}

// The conId decides between the two outcomes: a known one merges the given fields into the
// existing instrument, an unknown one appends a new instrument. That is why two entries raise the
// count by one.
TEST(InstrumentUniverse, JsonReplacesByConIdAndAdds) {
  auto universe = builtin_universe();
  const auto before = universe.size();
  extend_universe(universe, nlohmann::json::parse(R"J([
    {"con_id": 265598, "long_name": "APPLE (changed)", "min_tick": 0.05},
    {"con_id": 1, "symbol": "700", "sec_type": "STK", "exchange": "SEHK", "currency": "HKD",
     "min_tick": 0.2, "base_price": 350}
  ])J"));
  ASSERT_EQ(universe.size(), before + 1);
  // Both lookups come after the extension, because a vector that grows may move its elements and
  // leave earlier pointers dangling.
  const auto aapl = match_instruments(universe, {265598, "", "", "", "", "", ""});
  ASSERT_EQ(aapl.size(), 1u);
  EXPECT_EQ(aapl[0]->long_name, "APPLE (changed)");
  EXPECT_EQ(aapl[0]->min_tick, 0.05);
  EXPECT_EQ(aapl[0]->symbol, "AAPL");  // fields not given stay
  const auto added = match_instruments(universe, {0, "700", "STK", "", "SEHK", "HKD", ""});
  ASSERT_EQ(added.size(), 1u);
  // The new entry gave no local symbol, so its symbol stands in for it.
  EXPECT_EQ(added[0]->local_symbol, "700");
}

TEST(InstrumentUniverse, JsonErrorsNameTheProblem) {
  // Each text must stay valid JSON: the check below accepts any exception, so a typo here would
  // pass on the parser's error without reaching the rule that the row is for. The last row uses a
  // known conId, which needs no other fields, so that the wrong type is its only problem.
  const char* bad[] = {
      R"({"con_id": 5})",                                      // not an array
      R"([{"symbol": "X"}])",                                  // no con_id
      R"([{"con_id": 9, "symbol": "X", "sec_type": "STK"}])",  // no exchange / currency
      R"([{"con_id": 9, "symbol": "X", "sec_type": "STK", "exchange": "E", "currency": "C",
           "min_tick": 0}])",
      R"([{"con_id": 265598, "min_tick": "cheap"}])",  // wrong type
  };
  for (const char* text : bad) {
    // Every row gets a fresh universe, so nothing that a failed extension may have changed reaches
    // the next row.
    auto universe = builtin_universe();
    EXPECT_ANY_THROW(extend_universe(universe, nlohmann::json::parse(text))) << text;
  }
}

// The third argument counts calendar days from the given one, each written with its full date at
// both ends of a session. Two days from 20261231 therefore run into January, and two from 20240228
// take in the leap day.
TEST(TradingHours, ExpandsSessionsPerDayAcrossMonthEnds) {
  EXPECT_EQ(expand_hours("0930-1200,1300-1600", "20261231", 2),
            "20261231:0930-20261231:1200;20261231:1300-20261231:1600;"
            "20270101:0930-20270101:1200;20270101:1300-20270101:1600");
  // Round-the-clock hours end at 2359 of the same day, not at 0000 of the next.
  EXPECT_EQ(expand_hours("24h", "20240228", 2),
            "20240228:0000-20240228:2359;20240229:0000-20240229:2359");
  // A session without an end is refused, not taken as open until midnight.
  EXPECT_THROW(expand_hours("0930", "20261231", 1), std::invalid_argument);
  const auto weekend = [](std::int64_t day) {
    // Day 0 gives (0 + 4) % 7 = 4, a Thursday; day 2 gives 6, a Saturday; and day 3 gives 0, a
    // Sunday. The formula holds for days from 1970 on, as % keeps the sign of a negative day.
    const auto weekday = (day % 7 + 4) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
    return weekday == 0 || weekday == 6;
  };
  // What is closed comes from the callback alone: 25 December keeps its session here because this
  // callback knows weekends but no holidays. A closed day still gets an entry, so the number of
  // days stays as asked.
  EXPECT_EQ(expand_hours("0930-1600", "20261225", 4, weekend),  // Friday to Monday
            "20261225:0930-20261225:1600;20261226:CLOSED;20261227:CLOSED;"
            "20261228:0930-20261228:1600");
}

// One row per exchange and day: weekends closed but for crypto, each exchange's holidays
// (fixed days, moved off the weekend the way that exchange moves them; Easter-based days;
// n-th weekdays), and what a scenario adds.
TEST(Calendar, WeekendsAndHolidaysPerExchange) {
  const auto universe = builtin_universe();
  // The lambda returns a copy, since its deduced return type drops the reference. The result of
  // the search is dereferenced at once, so the name must be one of the built-in instruments.
  const auto find = [&](const char* local) {
    return *std::find_if(universe.begin(), universe.end(),
                         [&](const Instrument& i) { return i.local_symbol == local; });
  };
  using Days = std::map<std::string, std::vector<std::string>>;
  // Added days are keyed by exchange: 20270208 closes 1157 in the rows below, while AAPL stays
  // open on the same day.
  const Calendar calendar(Days{{"SEHK", {"20270208"}}});  // a lunar new year day, added
  struct Case {
    const char* local;
    const char* day;
    bool closed;
  };
  // Several rows fix how a holiday on a weekend moves. At SEHK, 26 December 2026 is a Saturday and
  // the Monday after it stays open. In the US, a Sunday moves to Monday (4 July 2027 closes the
  // 5th, Christmas 2022 closes the 26th), but New Year's Day on Saturday 1 January 2022 does not
  // close Friday 31 December 2021.
  const Case cases[] = {
      {"1157", "20261224", false},
      {"1157", "20261225", true},  // Christmas, a Friday
      {"1157", "20261226", true},
      {"1157", "20261228", false},  // Boxing Day is a Saturday
      {"1157", "20270101", true},
      {"1157", "20270326", true},  // Good Friday
      {"1157", "20270329", true},
      {"1157", "20270208", true},  // Easter Monday; added
      {"1157", "20271001", true},
      {"1157", "20261004", true},  // a Sunday
      {"AAPL", "20261225", true},
      {"AAPL", "20261126", true},  // Thanksgiving
      {"AAPL", "20270101", true},
      {"AAPL", "20270118", true},  // MLK day
      {"AAPL", "20270705", true},
      {"AAPL", "20270706", false},  // 4 July on a Sunday
      {"AAPL", "20270208", false},
      {"AAPL", "20261226", true},
      {"AAPL", "20221226", true},
      {"AAPL", "20211231", false},  // Christmas on a Sunday;
                                    // New Year on a Saturday
      {"ESH7", "20261225", true},
      {"ESH7", "20261126", false},  // an early close at CME
      {"ESH7", "20270326", true},
      {"EUR.USD", "20261225", true},
      {"EUR.USD", "20270101", true},
      {"EUR.USD", "20261228", false},
      {"EUR.USD", "20261227", true},
      {"BTC.USD", "20261225", false},
      {"BTC.USD", "20261226", false},
      {"BTC.USD", "20270101", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " " + c.day);
    // The calendar is asked for a whole day, as a count of days, and not for an instant, so no
    // time zone enters here.
    EXPECT_EQ(calendar.closed(find(c.local), days_of_yyyymmdd(c.day)), c.closed);
  }
  // The list is sorted, with the added day in its place, and keeps holidays that fall on a
  // Saturday, such as 20270501 and 20271225. A Sunday is replaced: 26 December 2027 appears as
  // Monday the 27th.
  EXPECT_EQ(calendar.holidays("SEHK", 2027),
            (std::vector<std::string>{"20270101", "20270208", "20270326", "20270327", "20270329",
                                      "20270501", "20270701", "20271001", "20271225", "20271227"}));
  // 30 February does not exist. A bad added day is refused when the calendar is built, not when
  // that day is first asked for.
  EXPECT_THROW(Calendar(Days{{"SEHK", {"20270230"}}}), std::invalid_argument);
}

TEST(TradingHours, SessionsInTheInstrumentsZoneOnWeekdays) {
  const auto universe = builtin_universe();
  const auto find = [&](const char* local) {
    return *std::find_if(universe.begin(), universe.end(),
                         [&](const Instrument& i) { return i.local_symbol == local; });
  };
  const std::int64_t hk_open = 1'797'903'000;        // Tuesday 2026-12-22 09:30 Hong Kong
  const std::int64_t ny_4am = 1'797'930'000;         // the same Tuesday 04:00 New York (EST)
  const std::int64_t ny_4am_summer = 1'783'411'200;  // Tuesday 2026-07-07 04:00 (EDT)
  const std::int64_t chicago_1630 = 1'797'978'600;   // the same Tuesday 16:30 Chicago
  const std::int64_t hk_saturday = 1'798'214'400;    // Saturday 2026-12-26 00:00 Hong Kong
  // The range takes in `from` but not `to`, and counts as open when any second of it lies in a
  // session. So the second that ends at 09:30:00 is closed, and the one that starts there is open.
  struct Case {
    const char* local;
    std::int64_t from, to;
    bool open;
  };
  // Offsets are seconds from the named instants: 9000 after 09:30 is 12:00, 12600 is 13:00 and
  // 23400 is 16:00. The range from 11:59 to 13:00 is open because of its first minute alone. The
  // long weekend range turns open with one more second, as 2 * 86400 + 34200 is Monday 09:30:00
  // and the end is not part of the range.
  const Case cases[] = {
      {"1157", hk_open - 1, hk_open, false},
      {"1157", hk_open, hk_open + 1, true},
      {"1157", hk_open + 9000 - 1, hk_open + 9000, true},  // 11:59:59
      {"1157", hk_open + 9000, hk_open + 12600, false},    // the lunch break
      {"1157", hk_open + 8940, hk_open + 12600, true},     // a bar that ends in it
      {"1157", hk_open + 12600, hk_open + 12601, true},    // 13:00
      {"1157", hk_open + 23400, hk_open + 23401, false},   // 16:00
      {"1157", hk_saturday + 36000, hk_saturday + 36001, false},
      {"1157", hk_saturday, hk_saturday + 2 * 86400, false},         // the whole weekend
      {"1157", hk_saturday, hk_saturday + 2 * 86400 + 34201, true},  // Monday 09:30
      {"AAPL", ny_4am - 1, ny_4am, false},
      {"AAPL", ny_4am, ny_4am + 1, true},
      {"AAPL", ny_4am_summer - 1, ny_4am_summer, false},
      {"AAPL", ny_4am_summer, ny_4am_summer + 1, true},
      {"ESH7", chicago_1630, chicago_1630 + 1, false},
      {"ESH7", chicago_1630 + 1800, chicago_1630 + 1801, true},    // 17:00
      {"ESH7", chicago_1630 + 26970, chicago_1630 + 26971, true},  // 23:59:30
      {"EUR.USD", hk_saturday + 86400, hk_saturday + 86401, false},
      {"BTC.USD", hk_saturday + 86400, hk_saturday + 86401, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " " + std::to_string(c.from) + ".." + std::to_string(c.to));
    // The second argument is a default zone. The AAPL and ESH7 rows hold only if the instrument's
    // own zone wins over it, and the winter and summer rows only if that zone's daylight saving is
    // followed.
    EXPECT_EQ(TradingHours(find(c.local), "Asia/Hong_Kong").open_during(c.from, c.to), c.open);
  }
  Instrument overnight = find("AAPL");
  // A session whose end is earlier than its start runs over midnight. On Tuesday, 03:00 is already
  // past its 02:00 end.
  overnight.trading_hours = "2000-0200";
  EXPECT_TRUE(TradingHours(overnight, "").open_at(ny_4am - 7 * 3600));  // Monday 21:00
  EXPECT_FALSE(TradingHours(overnight, "").open_at(ny_4am - 3600));
  overnight.time_zone_id.clear();  // the default zone stands in
  // Twelve hours before 09:30 is Monday 21:30 in Hong Kong, which lies within 20:00 to 02:00 only
  // when read in the default zone.
  EXPECT_TRUE(TradingHours(overnight, "Asia/Hong_Kong").open_at(hk_open - 12 * 3600));
}

TEST(TradingHours, BoardLotsAndTheirRejection) {
  const auto universe = builtin_universe();
  // These positions depend on the order of the built-in list. The two assertions below stop the
  // test if that order changes, before wrong instruments give misleading failures.
  const Instrument& hk = universe[0];
  const Instrument& btc = universe[3];
  ASSERT_EQ(hk.symbol, "1157");
  ASSERT_EQ(btc.symbol, "BTC");
  // 1157 trades in multiples of 200, and zero is refused although it is a multiple. BTC has a
  // minimum of 0.0001 but may go on in finer steps above it, so 0.00012345 fits. A fraction of a
  // share does not.
  const std::tuple<const Instrument*, double, bool> cases[] = {
      {&hk, 200, true},         {&hk, 400, true},       {&hk, 100, false},
      {&hk, 300, false},        {&hk, 0, false},        {&btc, 0.0001, true},
      {&btc, 0.00012345, true}, {&btc, 0.00005, false}, {&universe[1], 1.5, false},
  };
  for (const auto& [instrument, quantity, fits] : cases)
    EXPECT_EQ(fits_board_lot(*instrument, quantity), fits) << instrument->symbol << " " << quantity;
  EXPECT_EQ(board_lot_error(hk, 300),
            "Order rejected - reason:The order size 300 is not a multiple of the board lot size "
            "of 200.");
  // The quantity must be written out in plain decimals; default stream formatting would turn
  // 0.00005 into 5e-05.
  EXPECT_EQ(board_lot_error(btc, 0.00005),
            "Order rejected - reason:The order size 0.00005 is below the minimum size of 0.0001.");
}

// Both parsers are strict, taking a positive count, one space and a known unit with nothing after
// it, so that a malformed request is refused and not half understood.
TEST(TimeText, DurationsAndBarSizes) {
  EXPECT_EQ(parse_duration("3600 S").seconds(), 3600);
  EXPECT_EQ(parse_duration("60 D").seconds(), 60 * 86400);
  EXPECT_EQ(parse_duration("2 W").seconds(), 14 * 86400);
  for (const char* bad : {"", "3600", "S 3600", "-1 S", "0 D", "10 X", "1 D extra"})
    EXPECT_THROW(parse_duration(bad), std::invalid_argument) << bad;

  const std::pair<const char*, std::int64_t> sizes[] = {{"5 secs", 5},    {"1 min", 60},
                                                        {"2 mins", 120},  {"30 mins", 1800},
                                                        {"1 hour", 3600}, {"1 day", 86400}};
  for (const auto& [text, seconds] : sizes)
    EXPECT_EQ(parse_bar_size_seconds(text), seconds) << text;
  // Grammar alone is not enough: "7 mins" is well formed but not an offered size, "2 min" lacks
  // its plural, and the last text has two spaces.
  for (const char* bad : {"1 mins2", "2 min", "min", "0 mins", "7 mins", "1 fortnight", "1  min"})
    EXPECT_THROW(parse_bar_size_seconds(bad), std::invalid_argument) << bad;
}

TEST(TimeText, EndTimesWithZonesUtcAndDefault) {
  const std::int64_t now = 1'798'000'000;
  // 2026-12-22 09:30:00 in Hong Kong is 01:30:00 UTC.
  const std::int64_t hk = parse_end_date_time("20261222 09:30:00 Asia/Hong_Kong", now, "UTC");
  // The form with a dash is UTC by itself, so the default zone must not shift it. For the same
  // reason a zone after it is refused below.
  EXPECT_EQ(parse_end_date_time("20261222-01:30:00", now, "Asia/Hong_Kong"), hk);
  EXPECT_EQ(parse_end_date_time("20261222 09:30:00", now, "Asia/Hong_Kong"), hk);
  // US/Eastern is five hours behind UTC in December, so 20:30 on the 21st is 01:30 UTC on the
  // 22nd.
  EXPECT_EQ(parse_end_date_time("20261221 20:30:00 US/Eastern", now, "UTC"), hk);
  // Only an empty text falls back to `now`; an unreadable one throws, so that a typing error
  // cannot silently turn into a request that ends now.
  EXPECT_EQ(parse_end_date_time("", now, "UTC"), now);
  EXPECT_EQ(format_tws_time(hk, "Asia/Hong_Kong"), "20261222 09:30:00 Asia/Hong_Kong");
  for (const char* bad : {"2026-12-22 09:30:00", "20261222 25:00:00", "20261232 09:30:00",
                          "20261222 09:30:00 Mars/Olympus", "20261222-01:30:00 UTC"})
    EXPECT_THROW(parse_end_date_time(bad, now, "UTC"), std::invalid_argument) << bad;
}

class PriceModelTest : public ::testing::Test {
 protected:
  std::vector<Instrument> universe = builtin_universe();
  // The reference points into this test's own `universe`, so it stays valid only while that vector
  // is not resized. An unknown name throws, which fails the test at once.
  const Instrument& find(const char* local) {
    for (const auto& i : universe)
      if (i.local_symbol == local) return i;
    throw std::logic_error(local);
  }
};

TEST_F(PriceModelTest, ReproducibleFromTheSeedAndOnTick) {
  for (const auto& inst : universe) {
    PriceModel a(7, inst), b(7, inst), other(8, inst);
    int differs = 0;
    // A step of 7 seconds falls on changing offsets within the minute, which gives 86 samples in
    // ten minutes.
    for (std::int64_t s = 1'798'000'000; s < 1'798'000'000 + 600; s += 7) {
      EXPECT_EQ(a.mid_at(s), b.mid_at(s));
      // Two seeds may agree at single seconds, since prices are rounded to ticks, so one
      // difference over the whole span is enough.
      differs += a.mid_at(s) != other.mid_at(s);
      const double ticks = a.mid_at(s) / inst.min_tick;
      // The quotient is compared with its nearest whole number within a tolerance, because ticks
      // such as 0.01 have no exact binary form.
      EXPECT_NEAR(ticks, std::round(ticks), 1e-6) << inst.local_symbol;
      const QuoteValues q = a.quote_at(s, static_cast<std::uint64_t>(s));
      EXPECT_LT(q.bid, q.ask);
      EXPECT_TRUE(q.last == q.bid || q.last == q.ask);
      EXPECT_GT(q.bid_size, 0);
    }
    EXPECT_GT(differs, 0) << "the seed changes nothing for " << inst.local_symbol;
  }
}

TEST_F(PriceModelTest, MinuteBarIsTheAggregateOfItsFiveSecondBars) {
  const PriceModel m(3, find("1157"));
  // The start must lie on a minute so that twelve five-second bars cover exactly the same seconds
  // as the one-minute bar. The division keeps that true if the number is ever changed.
  const std::int64_t start = 1'798'000'020 / 60 * 60;
  const BarValues minute = m.bar(start, 60);
  BarValues agg = m.bar(start, 5);
  // Counting starts at 1 because `agg` already holds the first bar, whose open is also the open of
  // the minute. The last bar taken in leaves its close.
  for (int k = 1; k < 12; ++k) {
    const BarValues b = m.bar(start + 5 * k, 5);
    agg.high = std::max(agg.high, b.high);
    agg.low = std::min(agg.low, b.low);
    agg.close = b.close;
    agg.volume += b.volume;
  }
  EXPECT_EQ(minute.open, agg.open);
  EXPECT_EQ(minute.high, agg.high);
  EXPECT_EQ(minute.low, agg.low);
  EXPECT_EQ(minute.close, agg.close);
  // Volume is a sum of doubles and may round differently when added in parts, so it gets a
  // tolerance; the prices are picked, not computed, and must be equal.
  EXPECT_DOUBLE_EQ(minute.volume, agg.volume);
  EXPECT_LE(minute.low, std::min(minute.open, minute.close));
  EXPECT_GE(minute.high, std::max(minute.open, minute.close));
}

TEST_F(PriceModelTest, HistoricalBarsFollowDurationSizeAndEnd) {
  const PriceModel m(1, find("1157"));
  // This is ten seconds past a full minute, so the request that ends now includes a bar that has
  // only begun. It also lies after the fixed ends below, which are therefore in the past.
  const std::int64_t now = 1'798'000'000 + 30;  // not on a minute boundary
  struct Case {
    const char* end;
    const char* duration;
    const char* size;
    std::size_t bars;
    std::int64_t step;
  };
  const Case cases[] = {
      {"20261222 09:30:00 Asia/Hong_Kong", "3600 S", "1 min", 60, 60},
      {"20261222 09:30:00 Asia/Hong_Kong", "3000 S", "5 mins", 10, 300},
      {"20261222 09:30:00 Asia/Hong_Kong", "1800 S", "30 mins", 1, 1800},
      {"", "600 S", "1 min", 10, 60},  // ends now; the last bar is still forming
      {"20261222 09:30:00 Asia/Hong_Kong", "5 D", "1 day", 5, 86400},
  };
  for (const auto& c : cases) {
    // The last number of the request picks the form of the dates: 1 gives text in the zone, 2
    // gives epoch seconds, and other values such as 3 are refused. The two empty members of the
    // calendar leave no hours closed, so bars come for every period.
    const HistoricalAnswer a =
        historical_bars(m, {c.end, c.duration, c.size, 1}, now,
                        HistoryCalendar{"Asia/Hong_Kong", "Asia/Hong_Kong", {}, {}});
    ASSERT_EQ(a.bars.size(), c.bars) << c.duration << " " << c.size;
    if (c.step == 86400) {
      // Daily bars carry a date alone. Five of them reach from the 22nd back to the 18th, with the
      // weekend of the 19th and 20th counted, as this calendar closes nothing.
      EXPECT_EQ(a.bars.back().date, "20261222");
      EXPECT_EQ(a.bars.front().date, "20261218");
      continue;
    }
    for (std::size_t k = 0; k < a.bars.size(); ++k) {
      const std::string& d = a.bars[k].date;
      // The length is asserted first because the fixed positions read below, 12 for the minute and
      // 15 for the second, mean something only in a text of this shape.
      ASSERT_EQ(d.size(), std::string("20261222 09:29:00 Asia/Hong_Kong").size()) << d;
      const int minute = std::stoi(d.substr(12, 2)), second = std::stoi(d.substr(15, 2));
      EXPECT_EQ(second, 0) << d;
      // Bars start on multiples of their size: with a step of 300, minute 25 gives 1500 % 300 = 0,
      // while minute 27 would leave 120.
      EXPECT_EQ((minute * 60) % std::min<std::int64_t>(c.step, 3600), 0) << d;
    }
  }
  const HistoricalAnswer one =
      historical_bars(m, {"20261222 09:30:00 Asia/Hong_Kong", "3600 S", "1 min", 1}, now,
                      HistoryCalendar{"Asia/Hong_Kong", "Asia/Hong_Kong", {}, {}});
  // A bar is dated by its start, so an hour that ends at 09:30 runs from 08:30 to 09:29, and the
  // end itself is dated on no bar.
  EXPECT_EQ(one.bars.front().date, "20261222 08:30:00 Asia/Hong_Kong");
  EXPECT_EQ(one.bars.back().date, "20261222 09:29:00 Asia/Hong_Kong");
  EXPECT_EQ(one.end, "20261222 09:30:00 Asia/Hong_Kong");

  const std::int64_t utc_end = parse_end_date_time("20261222-01:30:00", now, "UTC");
  // `now` is set an hour after the end, so that the request lies wholly in the past.
  const HistoricalAnswer epoch =
      historical_bars(m, {"20261222-01:30:00", "120 S", "1 min", 2}, utc_end + 3600,
                      HistoryCalendar{"UTC", "UTC", {}, {}});
  ASSERT_EQ(epoch.bars.size(), 2u);
  EXPECT_EQ(epoch.bars[0].date, std::to_string(utc_end - 120));
  EXPECT_EQ(epoch.bars[1].date, std::to_string(utc_end - 60));

  for (const char* size : {"7 mins2", "2 days", "1 fortnight"})
    EXPECT_THROW(
        historical_bars(m, {"", "3600 S", size, 1}, now, HistoryCalendar{"UTC", "UTC", {}, {}}),
        std::invalid_argument)
        << size;
  EXPECT_THROW(
      historical_bars(m, {"", "1 Q", "1 min", 1}, now, HistoryCalendar{"UTC", "UTC", {}, {}}),
      std::invalid_argument);
  EXPECT_THROW(
      historical_bars(m, {"", "3600 S", "1 min", 3}, now, HistoryCalendar{"UTC", "UTC", {}, {}}),
      std::invalid_argument);
  // This would be 3650 * 86400 / 5, about 63 million bars. It is refused with the same exception
  // as a malformed text, so callers need only one handler.
  EXPECT_THROW(
      historical_bars(m, {"", "10 Y", "5 secs", 1}, now, HistoryCalendar{"UTC", "UTC", {}, {}}),
      std::invalid_argument);
}

}  // namespace
}  // namespace twssim
