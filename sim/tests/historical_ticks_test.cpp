// Ticks of the past and price histograms through our client, on scripted clocks under
// exchange rules: a Sunday after a holiday Friday, and the hour before SEHK's Monday open.
// Ticks lie only in sessions (the regular hours with useRth), come from the price model,
// and each kind is what TWS sends: trades with their venue, bid/ask changes, midpoints.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/price_model.h"
#include "sim/tests/closed_days.h"
#include "sim/tests/sim_test.h"
#include "sim/time_text.h"

namespace twssim {
namespace {

using namespace testing;  // the scripted days and instruments
using testing::Connection;
using testing::contract;
using testing::Json;
using testing::of_id;
using namespace std::chrono_literals;

std::vector<Json> ticks_of(const Json& event) {
  return event["ticks"].get<std::vector<Json>>();
}

class HistoricalTicksTest : public SimTest {
 protected:
  std::unique_ptr<Connection> at(std::int64_t when) {
    Scenario s;
    s.exchange_rules = true;
    s.replay_start = when;
    s.replay_speed = 1e-6;  // held: the clock reads `when` throughout
    start(std::move(s));
    return connect(1);
  }
  // The one answer of `cb` for request `id`, done.
  Json answer(Connection& c, const char* cb, long id) {
    const auto got = c.events().wait(cb, 1, 5s, of_id(id));
    EXPECT_EQ(got.size(), 1u) << cb << " " << id;
    if (got.empty()) return Json::object();
    EXPECT_EQ(got[0]["done"], true);
    return got[0];
  }
};

TEST_F(HistoricalTicksTest, EachKindComesFromTheModelInTheSessionsOnly) {
  auto c = at(kSunday);
  const PriceModel aapl = model_of(265598);
  const PriceModel hk = model_of(57326449);
  // Trades from ten seconds before Thursday's close: the holiday Friday and the weekend
  // have none, so ten come where twenty were asked.
  c->client().reqHistoricalTicks(1, kAapl, "20261231 15:59:50 US/Eastern", "", 20, "TRADES", 1,
                                 false, {});
  const auto trades = ticks_of(answer(*c, "historicalTicksLast", 1));
  ASSERT_EQ(trades.size(), 10u);
  for (std::size_t k = 0; k < trades.size(); ++k) {
    const Json& t = trades[k];
    const std::int64_t second = kUsNewYearsEveRegular - 10 + static_cast<std::int64_t>(k);
    EXPECT_EQ(t["time"], second);
    const QuoteValues q = aapl.quote_at(second, static_cast<std::uint64_t>(second));
    EXPECT_TRUE(t["price"] == q.bid || t["price"] == q.ask) << t.dump();
    EXPECT_EQ(t["size"], std::to_string(static_cast<long long>(aapl.volume_at(second))));
    EXPECT_EQ(t["exchange"], "NASDAQ");
  }
  // Bids and asks before an end on Monday (after now): the last ones before Thursday's
  // regular close, oldest first; without useRth the session runs to 20:00.
  c->client().reqHistoricalTicks(2, kAapl, "", "20270104 09:00:00 US/Eastern", 5, "BID_ASK", 1,
                                 false, {});
  c->client().reqHistoricalTicks(3, kAapl, "", "20270104 09:00:00 US/Eastern", 1, "BID_ASK", 0,
                                 false, {});
  const auto quotes = ticks_of(answer(*c, "historicalTicksBidAsk", 2));
  ASSERT_EQ(quotes.size(), 5u);
  for (std::size_t k = 0; k < quotes.size(); ++k) {
    const std::int64_t second = kUsNewYearsEveRegular - 5 + static_cast<std::int64_t>(k);
    EXPECT_EQ(quotes[k]["time"], second);
    const QuoteValues q = aapl.quote_at(second, static_cast<std::uint64_t>(second));
    EXPECT_EQ(quotes[k]["priceBid"], q.bid);
    EXPECT_EQ(quotes[k]["priceAsk"], q.ask);
    EXPECT_LT(q.bid, q.ask);
  }
  const auto extended = ticks_of(answer(*c, "historicalTicksBidAsk", 3));
  ASSERT_EQ(extended.size(), 1u);
  EXPECT_EQ(extended[0]["time"], kUsNewYearsEveRegular + 4 * 3600 - 1) << "the 20:00 close";
  // Midpoints of SEHK before the end of Thursday's session: only seconds where the
  // midpoint moved, so each differs from the one before; none in the lunch break.
  c->client().reqHistoricalTicks(4, kHk, "", "20261231 13:00:30 Asia/Hong_Kong", 30, "MIDPOINT", 1,
                                 false, {});
  const auto mids = ticks_of(answer(*c, "historicalTicks", 4));
  ASSERT_EQ(mids.size(), 30u);
  for (std::size_t k = 0; k < mids.size(); ++k) {
    const std::int64_t second = mids[k]["time"];
    const std::string hhmm = format_tws_time(second, "Asia/Hong_Kong").substr(9, 5);
    EXPECT_TRUE(hhmm < "12:00" || hhmm >= "13:00") << hhmm;
    const QuoteValues q = hk.quote_at(second, static_cast<std::uint64_t>(second));
    EXPECT_DOUBLE_EQ(mids[k]["price"].get<double>(), (q.bid + q.ask) / 2);
    EXPECT_EQ(mids[k]["size"], "0");
    if (k > 0) {
      EXPECT_GT(second, mids[k - 1]["time"].get<std::int64_t>());
      EXPECT_NE(mids[k]["price"], mids[k - 1]["price"]);
    }
  }
  EXPECT_LT(mids.front()["time"].get<std::int64_t>(), kHkNewYearsEve - 3 * 3600)
      << "reaches back past the lunch break";
}

TEST_F(HistoricalTicksTest, TheHourBeforeAnOpenShowsTheLastSessionAndRefusalsCarryTheirId) {
  auto c = at(kBeforeHkOpen);
  c->client().reqHistoricalTicks(1, kHk, "", "20270104 08:30:00 Asia/Hong_Kong", 3, "TRADES", 0,
                                 false, {});
  const auto last = ticks_of(answer(*c, "historicalTicksLast", 1));
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last.back()["time"], kHkNewYearsEve - 1) << "Thursday's close, past the weekend";
  EXPECT_EQ(last.back()["exchange"], "SEHK");
  // Refusals, each with its id.
  const struct {
    long id;
    tws::Contract contract;
    const char* start;
    const char* end;
    int count;
    const char* what;
    int code;
    const char* text;
  } refused[] = {
      {10, kEur, "", "20261231 10:00:00", 5, "TRADES", 162, "No historical market data"},
      {11, kHk, "", "", 5, "TRADES", 162, "Exactly one of start and end"},
      {12, kHk, "20261231 10:00:00", "20261231 11:00:00", 5, "TRADES", 162, "Exactly one"},
      {13, kHk, "", "Thursday", 5, "TRADES", 10314, "End Date/Time"},
      {14, kHk, "", "20261231 10:00:00 Asia/Hong_Kong", 0, "TRADES", 162, "number of ticks"},
      {15, kHk, "", "20261231 10:00:00 Asia/Hong_Kong", 5, "BID", 162, "Invalid whatToShow"},
  };
  for (const auto& r : refused)
    c->client().reqHistoricalTicks(static_cast<int>(r.id), r.contract, r.start, r.end, r.count,
                                   r.what, 0, false, {});
  for (const auto& r : refused) {
    SCOPED_TRACE(r.id);
    const auto e = c->events().wait("error", 1, 5s, of_id(r.id));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["code"], r.code);
    EXPECT_NE(e[0]["text"].get<std::string>().find(r.text), std::string::npos) << e[0]["text"];
  }
  // Forex has quotes of the past all the same.
  c->client().reqHistoricalTicks(16, kEur, "", "20270104 08:30:00 Asia/Hong_Kong", 2, "MIDPOINT", 0,
                                 false, {});
  EXPECT_EQ(ticks_of(answer(*c, "historicalTicks", 16)).size(), 2u);
}

TEST_F(HistoricalTicksTest, AHistogramIsTheVolumeAtEachPriceOfThePeriod) {
  auto c = at(kSunday);
  c->client().reqHistogramData(1, kAapl, true, "1 week");
  c->client().reqHistogramData(2, kAapl, true, "3 fortnights");
  c->client().reqHistogramData(3, kEur, false, "1 day");
  // The week's minute bars of the regular hours: the histogram is their volume gathered
  // at their closes.
  c->client().reqHistoricalData(4, kAapl, "", "1 W", "1 min", "TRADES", 1, 1, false, {});
  const auto got = c->events().wait("histogramData", 1, 5s, of_id(1));
  ASSERT_EQ(got.size(), 1u);
  const auto rows = got[0]["data"].get<std::vector<Json>>();
  ASSERT_GT(rows.size(), 3u);
  ASSERT_EQ(c->events().wait("historicalDataEnd", 1, 5s, of_id(4)).size(), 1u);
  std::map<double, double> at_close;
  std::set<std::string> days;
  for (const auto& b : c->events().of("historicalData")) {
    at_close[b["close"].get<double>()] += std::stod(b["volume"].get<std::string>());
    days.insert(b["date"].get<std::string>().substr(0, 8));
  }
  EXPECT_EQ(days, (std::set<std::string>{"20261228", "20261229", "20261230", "20261231"}))
      << "Monday to Thursday: New Year's Day closed";
  std::map<double, double> histogram;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const double price = rows[k]["price"];
    histogram[price] = std::stod(rows[k]["size"].get<std::string>());
    if (k > 0) {
      EXPECT_GT(price, rows[k - 1]["price"].get<double>()) << "ascending, each once";
    }
  }
  EXPECT_EQ(histogram, at_close);
  for (const long id : {2L, 3L}) {
    const auto e = c->events().wait("error", 1, 5s, of_id(id));
    ASSERT_EQ(e.size(), 1u) << id;
    EXPECT_EQ(e[0]["code"], 162) << id;
  }
  // The cancel has nothing left to stop: no answer.
  c->client().cancelHistogramData(1);
  c->client().reqCurrentTime();
  ASSERT_EQ(c->events().wait("currentTime", 1, 5s).size(), 1u);
  EXPECT_TRUE(c->events().wait("error", 1, 0s, of_id(1)).empty());
}

}  // namespace
}  // namespace twssim
