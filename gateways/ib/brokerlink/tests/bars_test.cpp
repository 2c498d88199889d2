// Realtime aggregation and historical bars against the simulator: 5-second bars scripted
// with chosen stamps go through the real socket and callback thread, historical requests
// are checked in the simulator's recording. The whole program runs on Kathmandu time
// (UTC+5:45), so a boundary judged on UTC minutes shows (odd and even minutes swap), and the
// Hong Kong end time is written on a host that is not in Hong Kong.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include <date/date.h>
#include <date/tz.h>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/market_hours.h"
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "sim/instrument.h"
#include "sim/price_model.h"
#include "velkor_trader/config.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

// Feeds a gateway 5-second bars and histories and checks the minute bars it builds, the requests
// it sends and the ids it accepts. A realtime test typically takes quiet_gateway, opens a stream
// with empty tables, sends bars stamped from ten_oclock and polls the tables under bars.mutex,
// because the callback thread fills them. Where the simulator's market supplies the bars,
// SimMarket recomputes the expected volumes. This line runs during static initialisation, so the
// zone is set before a test converts a time; quiet_gateway and the tests that build their own
// gateway check that it was.
const bool kKathmanduHost = [] { return ::setenv("TZ", "Asia/Kathmandu", 1) == 0; }();

using velkor_trader::make_datetime;

// 10:00:00 on the host's clock, the origin of every scripted stamp below.
DateTime ten_oclock() {
  // In Kathmandu this is 04:15 UTC, so the two-minute boundary at 10:02 falls on UTC minute 17, an
  // odd one.
  return make_datetime(2026, 12, 22, 10, 0, 0);
}

// Fixed prices let a finished bar be compared whole with another bar_at. The security matters for
// that comparison alone: send_bar does not transmit it, so the stream's id decides where a bar
// goes.
Bar bar_at(std::int64_t seconds_after_ten, double volume = 0) {
  return Bar{.datetime = ten_oclock() + std::chrono::seconds(seconds_after_ten),
             .security = hk_stock(),
             .open = 1,
             .high = 2,
             .low = 0.5,
             .close = 1.5,
             .volume = volume};
}

// The simulator's own market for the built-in 1157 (its default seed): what it traded over
// any stretch of seconds, which its 5-second and historical bars both report.
class SimMarket {
 public:
  // Volume over [from, to), local times.
  double volume(DateTime from, DateTime to) const {
    const auto a = epoch_of_local(from), b = epoch_of_local(to);
    return b > a ? model_.bar(a, b - a).volume : 0;
  }
  // The bar of [from, to), as the simulator's history gives it.
  Bar bar(DateTime from, DateTime to) const {
    const auto a = epoch_of_local(from), b = epoch_of_local(to);
    const auto v = model_.bar(a, b - a);
    return Bar{.datetime = to,
               .security = hk_stock(),
               .open = v.open,
               .high = v.high,
               .low = v.low,
               .close = v.close,
               .volume = v.volume};
  }

 private:
  // Must stay declared before model_: members are initialised in declaration order, and the model
  // is built from this list's first instrument.
  std::vector<twssim::Instrument> universe_ = twssim::builtin_universe();
  twssim::PriceModel model_{1, universe_.front()};
};

class BarsTest : public GatewayTest {
 protected:
  // A gateway whose streams carry only what a test scripts: a subscription pass gets one
  // 5-second bar off any boundary and no stream, and no stream is started afterwards.
  std::unique_ptr<BrokerLink> quiet_gateway(std::int64_t time_step = 60'000,
                                            std::optional<BrokerLinkSetup> setup = {}) {
    EXPECT_TRUE(kKathmanduHost);
    velkor_trader::VelkorTraderConfig config;
    // The configuration is process-wide and the gateway's minute label follows from it, so it has
    // to be set before make: 60'000 ms gives 1Min, 300'000 gives 5Min.
    config.TIME_STEP = time_step;
    config.DATA_PATH = {{"kline", "data/kline"}};
    velkor_trader::set_velkor_trader_config(config);
    // A simulator that is already running is kept, so its recording carries on across the gateways
    // of a loop; tests note its length before a request for that reason.
    if (!sim) start_sim(replayed_market());
    sim->clear_rules();
    // The stamp leaves 42 when divided by 60, and Kathmandu's offset is a whole number of minutes,
    // so this bar sits at second 42 and ends no minute.
    sim->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false,
                           "send": [{"realtime_bar": {"time": 1798000002, "open": 1}}]})"));
    auto gw = make({hk_stock(), fx_pair(), crypto_pair()}, {}, std::move(setup));
    sim->clear_rules();
    // From here a subscription is recorded but stays silent, which leaves send_bar as the source
    // of a stream's bars.
    sim->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false})"));
    return gw;
  }

  // Opens a realtime stream of the gateway's minute label with empty tables behind it.
  long open_stream(BrokerLink& gw, const Security& s = hk_stock()) {
    const long id =
        gw.bars().req_realtime_bars(generate_ib_contract(s), s, gw.bars().bar_interval());
    auto locked = gw.bars().locked();
    locked->ib_bars.at("5Sec", s).clear();
    locked->ib_bars_num.at("5Sec", s) = 0;
    locked->ib_bars.at(locked->bar_interval, s).clear();
    locked->ib_bars_req_done.at(locked->bar_interval, s).clear();
    locked->ib_bars_done.at(locked->bar_interval, s).clear();
    locked->bar_seams.erase(s);
    locked->live_bars_through.erase(s);
    return id;
  }

  // Sends the local stamp as epoch seconds. It returns at once, while the bar is handled later on
  // the callback thread, so callers wait on an event or a table before they check.
  void send_bar(long id, const Bar& b) {
    sim->send(1, Json{{"realtime_bar",
                       {{"reqId", id},
                        {"time", epoch_of_local(b.datetime)},
                        {"open", b.open},
                        {"high", b.high},
                        {"low", b.low},
                        {"close", b.close},
                        {"volume", b.volume},
                        {"wap", b.close},
                        {"count", 3}}}});
  }

  // Polls the bar tables under their lock until `done` holds.
  static bool wait_bars(BrokerLink& gw, const std::function<bool(BarSeries&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        auto locked = gw.bars().locked();
        if (done(*locked)) return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Polls the minute sequence of 1157 until its newest bar is stamped `until` or later.
  static std::vector<Bar> series_until(BrokerLink& gw, DateTime until,
                                       std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      {
        auto locked = gw.bars().locked();
        const auto& bars = locked->ib_bars.at(locked->bar_interval, hk_stock());
        if ((!bars.empty() && bars.back().datetime >= until) ||
            std::chrono::steady_clock::now() > deadline) {
          return bars;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  }

  // Where the history of the latest request meets the live bars: the stamp its newest bar
  // takes, and where its data ends.
  static std::pair<DateTime, DateTime> seam_of(BrokerLink& gw) {
    auto locked = gw.bars().locked();
    const auto& history = locked->ib_hist_bars.at("1Min", hk_stock());
    EXPECT_FALSE(history.empty());
    const long id = *locked->ib_hist_bars_reqid.at("1Min", hk_stock());
    EXPECT_TRUE(locked->hist_bars_end.count(id)) << "the end of the history is known";
    return {history.back().datetime + std::chrono::minutes(1), locked->hist_bars_end.at(id)};
  }

  // Requests named `msg` for `id` recorded after the first `from` messages (ids repeat
  // across gateways of one simulator).
  std::vector<Json> recorded_since(std::size_t from, const std::string& msg, long id) const {
    std::vector<Json> out;
    const auto all = sim->recorded();
    for (std::size_t i = from; i < all.size(); ++i) {
      // The defaults let messages without these fields fall through instead of throwing.
      if (all[i].value("msg", "") == msg && all[i].value("reqId", -1L) == id) {
        out.push_back(all[i]);
      }
    }
    return out;
  }
};

// ---- reducers and the data type --------------------------------------------------------

TEST(BarReducers, ReduceARunOldestFirstWithoutChangingIt) {
  std::vector<Bar> run{bar_at(5, 10), bar_at(10, 0), bar_at(15, 7)};
  // Open and close sit at opposite ends of the run, so a reducer that reads the wrong end fails:
  // open 3 comes from the first bar, close 4 from the last, and volume is 10 + 0 + 7 = 17.
  run[0].open = 3;
  run[1].high = 9;
  run[2].high = 9;  // a tie keeps the first greatest: the value is the same either way
  run[1].low = -1;
  run[2].close = 4;
  const auto copy = run;
  EXPECT_EQ(get_time_key(run), run[2].datetime);
  EXPECT_EQ(get_open(run), 3);
  EXPECT_EQ(get_high(run), 9);
  EXPECT_EQ(get_low(run), -1);
  EXPECT_EQ(get_close(run), 4);
  EXPECT_EQ(get_volume(run), 17);
  EXPECT_EQ(run, copy);

  // An empty run gives high, low and volume the neutral values of max, min and sum, while stamp,
  // open and close need an actual bar and throw.
  const std::vector<Bar> none;
  EXPECT_EQ(get_high(none), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(get_low(none), std::numeric_limits<double>::infinity());
  EXPECT_EQ(get_volume(none), 0);
  EXPECT_THROW(get_time_key(none), velkor_trader::ValueError);
  EXPECT_THROW(get_open(none), velkor_trader::ValueError);
  EXPECT_THROW(get_close(none), velkor_trader::ValueError);
}

TEST(WhatToShow, CryptoExchangesFirstThenCurrenciesThenTrades) {
  // The exchange has to be tested before the type: BTC.USD is a Currency but trades on PAXOS, so
  // it asks for AGGTRADES and not MIDPOINT, and the stock-typed CC.ETHUSD likewise does not ask
  // for TRADES.
  const std::pair<Security, const char*> cases[] = {
      {crypto_pair(), "AGGTRADES"},
      {velkor_trader::Stock("CC.ETHUSD", Exchange::CRYPTO), "AGGTRADES"},
      {velkor_trader::Currency("BTC.USD", Exchange::PAXOS), "AGGTRADES"},
      {fx_pair(), "MIDPOINT"},
      {hk_stock(), "TRADES"},
      {velkor_trader::Futures("HK.MHImain", Exchange::SEHK), "TRADES"}};
  for (const auto& [security, expected] : cases) {
    EXPECT_EQ(get_what_to_show(security), expected) << security;
  }
}

TEST(WholeVolume, DropsTheFractionAndReadsTwsNoVolumeAsZero) {
  EXPECT_EQ(whole_volume(tws::Decimal::parse("12.7")), 12);
  EXPECT_EQ(whole_volume(tws::Decimal::parse("-1")), 0) << "TWS's -1 on MIDPOINT bars";
  EXPECT_EQ(whole_volume(tws::Decimal::parse("-12.7")), 0);
  EXPECT_EQ(whole_volume(tws::Decimal::parse("0")), 0);
  // This exceeds 32 bits, so a narrower integer on the way would lose it; a double still holds it
  // exactly.
  EXPECT_EQ(whole_volume(tws::Decimal::parse("123456789012")), 123456789012.0);
  EXPECT_EQ(whole_volume(tws::UNSET_DECIMAL), 0);
}

// ---- realtime aggregation ---------------------------------------------------------------

// ---- aggregation over scripted 5-second bars, on a scripted clock ---------------------
// A bar's window read as text in `zone`, for stamps that must say what the host shows.
std::string in_zone(const date::time_zone* zone, std::int64_t utc) {
  return date::format(
      "%F %R",
      date::make_zoned(zone, std::chrono::sys_seconds(std::chrono::seconds(utc))).get_local_time());
}

struct AggregationCase {
  const char* name;
  const char* zone;          // the host's zone, for the stamps
  std::int64_t minutes;      // the label's
  std::int64_t first, last;  // UTC seconds of the first and last 5-second bar's start
  std::vector<std::pair<std::int64_t, std::int64_t>> holes;  // [from, to]: starts not sent
  // Seconds the clock runs on after the last bar came. The last bar starting at 45 s ends
  // at 50 s; its window ends at 60 s, and is over 5 s and 2 s of grace later: at 17 s.
  std::int64_t quiet = 0;
  std::vector<std::string> stamps;  // the finished bars expected, in the host's zone
  std::vector<std::pair<std::int64_t, std::int64_t>> sessions = {};  // [open, close), UTC
};

// 2026-12-22 04:15 UTC: 10:00 in Kathmandu, 09:45 in Kolkata, 12:15 in Hong Kong.
constexpr std::int64_t kT0 = 1797912900;
// 2027-03-14 06:58 UTC: 01:58 in New York, two minutes before clocks go forward.
constexpr std::int64_t kSpring = 1805007480;
// 2027-11-07 05:58 UTC: 01:58 EDT in New York, two minutes before clocks go back.
constexpr std::int64_t kAutumn = 1825567080;

TEST(Aggregation, ABarStampedTHoldsTheFiveSecondBarsStartingInItsWindow) {
  const AggregationCase cases[] = {
      {"1Min: twelve bars each, closed by the last",
       "Asia/Hong_Kong",
       1,
       kT0,
       kT0 + 115,
       {},
       0,
       {"2026-12-22 12:16", "2026-12-22 12:17"}},
      {"the bar starting on the boundary opens the next bar",
       "Asia/Hong_Kong",
       1,
       kT0,
       kT0 + 60,
       {},
       0,
       {"2026-12-22 12:16"}},
      {"2Min in UTC+5:45: windows on UTC's even minutes, so odd local ones, as history",
       "Asia/Kathmandu",
       2,
       kT0 - 60,
       kT0 + 175,
       {},
       0,
       {"2026-12-22 10:01", "2026-12-22 10:03"}},
      {"20Min in UTC+5:30: windows at local :10, :30, :50",
       "Asia/Kolkata",
       20,
       kT0 - 900,
       kT0 + 2400 - 905,
       {},
       0,
       {"2026-12-22 09:50", "2026-12-22 10:10"}},
      {"5Min: a stream started mid-window gives a partial first bar",
       "Asia/Hong_Kong",
       5,
       kT0 + 200,
       kT0 + 295,
       {},
       0,
       {"2026-12-22 12:20"}},
      {"a hole at a window's end: the next bar past it closes it",
       "Asia/Hong_Kong",
       1,
       kT0,
       kT0 + 90,
       {{kT0 + 50, kT0 + 55}},
       0,
       {"2026-12-22 12:16"}},
      {"a lunch break: the morning's minute closes at once with its last bar",
       "Asia/Hong_Kong",
       1,
       kT0,
       kT0 + 3655,
       {{kT0 + 60, kT0 + 3599}},
       0,
       {"2026-12-22 12:16", "2026-12-22 13:16"}},
      {"the session's end with its last bar missing: closed by the clock",
       "Asia/Hong_Kong",
       1,
       kT0,
       kT0 + 45,
       {},
       17,
       {"2026-12-22 12:16"}},
      {"... but not a second before", "Asia/Hong_Kong", 1, kT0, kT0 + 45, {}, 16, {}},
      {"spring forward: 01:59, 03:00, 03:01, each twelve bars",
       "America/New_York",
       1,
       kSpring,
       kSpring + 175,
       {},
       0,
       {"2027-03-14 01:59", "2027-03-14 03:00", "2027-03-14 03:01"}},
      {"fall back: the repeated hour's stamps follow the local clock",
       "America/New_York",
       1,
       kAutumn,
       kAutumn + 175,
       {},
       0,
       {"2027-11-07 01:59", "2027-11-07 01:00", "2027-11-07 01:01"}},
      {"fall back, 60Min: each hour of the repeated one its own bar",
       "America/New_York",
       60,
       kAutumn - 3480,
       kAutumn + 3600 + 115,
       {},
       0,
       {"2027-11-07 01:00", "2027-11-07 02:00"}},
      // Kathmandu's exchange closes at 15:00 (09:15 UTC), mid-way through a 30-minute window.
      {"a session's end within a window: its last bar closes the bar at once",
       "Asia/Kathmandu",
       30,
       kT0 + 16200,
       kT0 + 17995,
       {},
       0,
       {"2026-12-22 14:45", "2026-12-22 15:15"},
       {{kT0 - 3600, kT0 + 18000}}},
  };
  const Security s = hk_stock();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string label = std::to_string(c.minutes) + "Min";
    BarSeries bars(label, {s});
    const auto* zone = date::locate_zone(c.zone);
    // Member stamps are UTC seconds, so each bar's window shows in its members.
    bars.local_stamp = [](std::int64_t utc) { return DateTime(std::chrono::seconds(utc)); };
    auto now = std::chrono::steady_clock::time_point{};
    bars.steady_now = [&] { return now; };
    bars.sessions[s] = c.sessions;
    std::vector<Bar> sent;
    for (std::int64_t t = c.first; t <= c.last; t += 5) {
      if (std::any_of(c.holes.begin(), c.holes.end(),
                      [&](const auto& h) { return h.first <= t && t <= h.second; }))
        continue;
      const auto k = static_cast<double>(t / 5 % 997);
      Bar b{.datetime = DateTime(std::chrono::seconds(t)),
            .security = s,
            .open = 50 + std::fmod(k, 9),
            .volume = std::fmod(k * 3, 11)};
      b.high = b.open + std::fmod(k * 7, 5) + 0.5;
      b.low = b.open - std::fmod(k * 3, 4) - 0.25;
      b.close = b.open + 0.125;
      sent.push_back(b);
      now += 5s;
      bars.take_five_second_bar(label, s, t, b);
      EXPECT_FALSE(bars.take_five_second_bar(label, s, t, b)) << "a repeated bar counts once";
    }
    now += std::chrono::seconds(c.quiet);
    bars.close_due(label, s);

    std::vector<std::string> stamps;
    const auto& finished = bars.ib_bars.at(label, s);
    for (const Bar& bar : finished) {
      const std::int64_t end = bar.datetime.time_since_epoch() / 1s;
      stamps.push_back(in_zone(zone, end));
      SCOPED_TRACE(stamps.back());
      std::vector<Bar> members;
      for (const Bar& b : sent) {
        const std::int64_t t = b.datetime.time_since_epoch() / 1s;
        if (t >= end - c.minutes * 60 && t < end) members.push_back(b);
      }
      ASSERT_FALSE(members.empty()) << "no bar is invented";
      const Bar expected{.datetime = bar.datetime,
                         .security = s,
                         .open = get_open(members),
                         .high = get_high(members),
                         .low = get_low(members),
                         .close = get_close(members),
                         .volume = get_volume(members)};
      EXPECT_EQ(bar, expected);
    }
    EXPECT_EQ(stamps, c.stamps);
    // What no finished bar holds is the forming one's: the buffer, nothing lost.
    std::vector<Bar> forming;
    const auto after = finished.empty() ? DateTime::min() : finished.back().datetime;
    for (const Bar& b : sent)
      if (b.datetime >= after) forming.push_back(b);
    EXPECT_EQ(bars.ib_bars.at("5Sec", s), forming);
    EXPECT_EQ(bars.ib_bars_num.at("5Sec", s), static_cast<std::int64_t>(forming.size()));
  }
}

TEST(Aggregation, TradingHoursReadAsSessionsInTheirZone) {
  using Sessions = std::vector<std::pair<std::int64_t, std::int64_t>>;
  const std::int64_t hk_0930 = kT0 - 9900;  // 2026-12-22 01:30 UTC
  const struct {
    const char* hours;
    const char* zone;
    Sessions expected;
  } cases[] = {
      {"20261222:0930-20261222:1200;20261222:1300-20261222:1600;20261223:CLOSED",
       "Asia/Hong_Kong",
       {{hk_0930, hk_0930 + 9000}, {hk_0930 + 12600, hk_0930 + 23400}}},
      {"20261222:1300-20261222:1600;20261222:0930-20261222:1200",
       "Asia/Hong_Kong",
       {{hk_0930, hk_0930 + 9000}, {hk_0930 + 12600, hk_0930 + 23400}}},
      {"20261221:1715-20261222:1700", "US/Central", {{1797894900, 1797980400}}},
      {"20261222:0930-20261222:1200", "Nowhere/Atlantis", {}},
      {"20261222:0930-x;garbage;20261299:0930-20261299:1000", "Asia/Hong_Kong", {}},
      // Older TWS writes the close without its day; an item that does not read is left out.
      {"20261222:0930-1200;garbage", "Asia/Hong_Kong", {{hk_0930, hk_0930 + 9000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours);
    EXPECT_EQ(trading_sessions(c.hours, c.zone), c.expected);
  }
}

// The market check reads the same hours, but any item it cannot read makes it say nothing.
TEST(MarketHours, ClosedUntilTheNextOpenOnItsOwnClock) {
  const auto at = [](std::int64_t utc) {
    return std::chrono::sys_seconds(std::chrono::seconds(utc));
  };
  const std::int64_t hk_0930 = kT0 - 9900;  // 2026-12-22 01:30 UTC
  struct Case {
    const char* hours;
    std::int64_t now;
    std::optional<std::string> next_open;
  };
  const Case cases[] = {
      {"20261222:0930-20261222:1200;20261222:1300-20261222:1600", hk_0930 + 60, std::nullopt},
      {"20261222:0930-20261222:1200;20261222:1300-20261222:1600", hk_0930 - 60, "2026-12-22 09:30"},
      {"20261222:0930-20261222:1200;20261222:1300-20261222:1600", hk_0930 + 9000,
       "2026-12-22 13:00"},
      {"20261222:0930-1200;20261223:CLOSED;20261224:0930-1200", hk_0930 + 9000, "2026-12-24 09:30"},
      {"20261222:0930-1200;garbage;20261224:0930-1200", hk_0930 + 9000, std::nullopt},
      {"20261222:0930-20261222:1200", hk_0930 + 86400, std::nullopt},  // hours of the past
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hours);
    tws::ContractDetails details;
    details.tradingHours = c.hours;
    details.timeZoneId = "Asia/Hong_Kong";
    const auto closed = market_closed(details, at(c.now));
    EXPECT_EQ(closed ? std::optional<std::string>(closed->next_open) : std::nullopt, c.next_open);
  }
}

// A BarSeries of 1-minute bars whose stamps are UTC seconds, on a scripted clock.
struct ScriptedBars {
  explicit ScriptedBars(const Security& s) : security(s), bars("1Min", {s}) {
    bars.local_stamp = [](std::int64_t utc) { return DateTime(std::chrono::seconds(utc)); };
    bars.steady_now = [this] { return now; };
  }
  static Bar bar(const Security& s, std::int64_t utc, double volume) {
    return Bar{.datetime = DateTime(std::chrono::seconds(utc)),
               .security = s,
               .open = 1,
               .high = 1,
               .low = 1,
               .close = 1,
               .volume = volume};
  }
  // 5-second bars starting at each of [from, to), one every 5 s of the clock.
  void stream(std::int64_t from, std::int64_t to, double volume = 10) {
    for (std::int64_t t = from; t < to; t += 5) {
      now += 5s;
      bars.take_five_second_bar("1Min", security, t, bar(security, t, volume));
    }
  }
  // History as TWS stamps it (each bar's start) up to `end`, seeded as the live sequence.
  void seed(std::int64_t first_start, std::int64_t last_start, std::int64_t end,
            double volume = 100) {
    auto& history = bars.ib_hist_bars.at("1Min", security);
    history.clear();
    for (std::int64_t t = first_start; t <= last_start; t += 60)
      history.push_back(bar(security, t, volume));
    bars.ib_hist_bars_reqid.assign(++hist_id, "1Min", security);
    bars.hist_bars_end.insert_or_assign(hist_id, DateTime(std::chrono::seconds(end)));
  }
  std::vector<std::int64_t> stamps() const {
    std::vector<std::int64_t> out;
    for (const Bar& b : bars.ib_bars.at("1Min", security))
      out.push_back(b.datetime.time_since_epoch() / 1s);
    return out;
  }

  Security security;
  BarSeries bars;
  std::chrono::steady_clock::time_point now{};
  long hist_id = 100;
};

// Friday 2027-01-01 is a holiday in Hong Kong; the weekend follows. 2026-12-31 16:00 HKT is
// 08:00 UTC; Monday 2027-01-04 09:30 HKT is 01:30 UTC.
constexpr std::int64_t kThursdayClose = 1798704000;
constexpr std::int64_t kMondayOpen = 1799026200;

TEST(Aggregation, TheFirstLiveBarAfterAWeekendFollowsTheHistorysLastBar) {
  ScriptedBars s(hk_stock());
  // History asked on Sunday: its last bar is Thursday's 15:59, whole.
  s.seed(kThursdayClose - 600, kThursdayClose - 60, kThursdayClose + 3 * 86400);
  s.bars.seed_live_bars("1Min", s.security);
  s.now += std::chrono::hours(24 * 3);  // the clock runs through the holiday and the weekend
  s.bars.close_due("1Min", s.security);
  EXPECT_EQ(s.stamps().back(), kThursdayClose) << "nothing closed or invented while closed";
  s.stream(kMondayOpen, kMondayOpen + 120);
  const auto stamps = s.stamps();
  ASSERT_GE(stamps.size(), 3u);
  EXPECT_EQ(stamps[stamps.size() - 3], kThursdayClose);
  EXPECT_EQ(stamps[stamps.size() - 2], kMondayOpen + 60) << "09:31 follows Thursday's 16:00";
  EXPECT_EQ(stamps.back(), kMondayOpen + 120);
  EXPECT_EQ(s.bars.ib_bars.at("1Min", s.security).back().volume, 120) << "its own window only";
}

// History comes in local readings; moved to their ends on UTC's clock, the bar that starts
// at 01:59 on the morning clocks go forward ends at 03:00, where the live bars go on.
TEST(Aggregation, HistoryStampsCrossAClockChangeAsLiveOnesDo) {
  ScriptedBars s(hk_stock());
  const auto* new_york = date::locate_zone("America/New_York");
  s.bars.local_stamp = [new_york](std::int64_t utc) {
    const auto local =
        date::make_zoned(new_york, std::chrono::sys_seconds(std::chrono::seconds(utc)))
            .get_local_time();
    return DateTime(std::chrono::duration_cast<DateTime::duration>(local.time_since_epoch()));
  };
  auto& history = s.bars.ib_hist_bars.at("1Min", s.security);
  for (std::int64_t t = kSpring - 120; t <= kSpring + 60; t += 60)  // 01:56 .. 01:59 EST
    history.push_back(ScriptedBars::bar(s.security, 0, 100));
  for (std::size_t i = 0; i < history.size(); ++i)
    history[i].datetime = s.bars.local_stamp(kSpring - 120 + static_cast<std::int64_t>(i) * 60);
  s.bars.seed_live_bars("1Min", s.security);
  s.stream(kSpring + 120, kSpring + 240);  // 07:00 UTC on: 03:00 EDT
  std::vector<std::string> stamps;
  for (const Bar& b : s.bars.ib_bars.at("1Min", s.security))
    stamps.push_back(velkor_trader::to_string(b.datetime).substr(11, 5));
  EXPECT_EQ(stamps,
            (std::vector<std::string>{"01:57", "01:58", "01:59", "03:00", "03:01", "03:02"}));
}

// TWS stamps a bar in which a session opens at the open: it still ends with its window.
TEST(Aggregation, AHistoryBarStampedAtASessionsOpenEndsWithItsWindow) {
  BarSeries bars("30Min", {hk_stock()});
  bars.local_stamp = [](std::int64_t utc) { return DateTime(std::chrono::seconds(utc)); };
  auto& history = bars.ib_hist_bars.at("30Min", hk_stock());
  for (const std::int64_t start : {kT0, kT0 + 900})  // opens at 04:15 UTC, then 04:30
    history.push_back(ScriptedBars::bar(hk_stock(), start, 100));
  bars.seed_live_bars("30Min", hk_stock());
  std::vector<std::int64_t> stamps;
  for (const Bar& b : bars.ib_bars.at("30Min", hk_stock()))
    stamps.push_back(b.datetime.time_since_epoch() / 1s);
  EXPECT_EQ(stamps, (std::vector<std::int64_t>{kT0 + 900, kT0 + 2700}));
}

TEST(Aggregation, ARefillKeepsFinishedBarsNewerThanTheHistoryItBrings) {
  ScriptedBars s(hk_stock());
  // Live bars to 03:24 (stamps 12:01 .. 12:24 of some day), then an outage; the history
  // that comes back ends at 03:22 (TWS's forming bar), older than what was held.
  const std::int64_t t0 = kT0;
  s.stream(t0, t0 + 24 * 60);
  ASSERT_EQ(s.stamps().back(), t0 + 24 * 60);
  s.bars.ib_bars_reqid.assign(7, "1Min", s.security);
  s.bars.drop_stream("1Min", s.security);
  s.seed(t0 + 10 * 60, t0 + 21 * 60, t0 + 21 * 60 + 30, 55);
  s.bars.refill("1Min", s.security);
  const auto stamps = s.stamps();
  ASSERT_EQ(stamps.size(), 24u) << "every stamp once";
  for (std::size_t i = 0; i < stamps.size(); ++i)
    EXPECT_EQ(stamps[i], t0 + static_cast<std::int64_t>(i + 1) * 60);
  const auto& series = s.bars.ib_bars.at("1Min", s.security);
  EXPECT_EQ(series[10].volume, 55) << "the history's bars take over inside its span";
  EXPECT_EQ(series.back().volume, 120) << "the newer live bars stay";
}

TEST(Aggregation, TheRefillIsCountedOnTwsClockFromTheNewestBar) {
  struct Case {
    const char* name;
    std::chrono::seconds outage;
    std::int64_t at_least, expected;
  };
  const Case cases[] = {
      {"ten minutes out: ten missed bars and the two at the ends", 600s, 2, 12},
      {"a short blip asks at least the configured count", 10s, 60, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedBars s(hk_stock());
    s.stream(kT0, kT0 + 60);
    s.now += c.outage;
    EXPECT_EQ(s.bars.refill_count("1Min", s.security, c.at_least), c.expected);
  }
}

TEST_F(BarsTest, RealtimeRequestsAsTheSimulatorRecordsThem) {
  auto gw = quiet_gateway();
  const std::pair<Security, const char*> cases[] = {
      {hk_stock(), "TRADES"}, {fx_pair(), "MIDPOINT"}, {crypto_pair(), "AGGTRADES"}};
  for (const auto& [security, what_to_show] : cases) {
    SCOPED_TRACE(security.code);
    const auto seen = sim->recorded().size();
    const auto previous = gw->bars().stream_id("1Min", security);
    const long id = gw->bars().req_realtime_bars(generate_ib_contract(security), security, "1Min");
    EXPECT_EQ(gw->bars().stream_id("1Min", security), id);
    const auto entry = gw->bars().stream_of(id);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->security, security);
    EXPECT_EQ(entry->label, "1Min");
    if (previous) {
      EXPECT_FALSE(gw->bars().stream_of(*previous).has_value());
    }
    std::vector<Json> requests;
    for (int i = 0; i < 500 && requests.empty(); ++i) {
      requests = recorded_since(seen, "reqRealTimeBars", id);
      if (requests.empty()) std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["barSize"], 5);
    EXPECT_EQ(requests[0]["whatToShow"], what_to_show);
    EXPECT_EQ(requests[0]["useRTH"], false);
    EXPECT_TRUE(requests[0]["realTimeBarsOptions"].empty());
  }
}

TEST_F(BarsTest, EveryBarSignalsTheStreamOnlyAClosingBarSignalsABar) {
  auto gw = quiet_gateway();
  const long id = open_stream(*gw);
  Event& req_done = gw->bars().stream_answered("1Min", hk_stock());
  Event& done = gw->bars().bar_closed("1Min", hk_stock());

  send_bar(id, bar_at(40, 12.7));
  ASSERT_TRUE(req_done.wait(5s));
  req_done.clear();
  send_bar(id, bar_at(45, 0));
  ASSERT_TRUE(req_done.wait(5s)) << "a bar that closes nothing still signals the stream";
  EXPECT_FALSE(done.is_set());
  {
    auto locked = gw->bars().locked();
    const auto& buffer = locked->ib_bars.at("5Sec", hk_stock());
    ASSERT_EQ(buffer.size(), 2u);
    EXPECT_EQ(buffer[0], bar_at(40, 12)) << "a decimal volume loses its fraction";
    EXPECT_EQ(buffer[1].volume, 0);
    EXPECT_EQ(locked->ib_bars_num.at("5Sec", hk_stock()), 2);
    EXPECT_TRUE(locked->ib_bars.at("1Min", hk_stock()).empty());
  }
  send_bar(id, bar_at(55, 5));  // the window's last bar
  ASSERT_TRUE(done.wait(5s));
  auto locked = gw->bars().locked();
  EXPECT_EQ(locked->ib_bars.at("1Min", hk_stock()), std::vector<Bar>{bar_at(60, 17)});
}

TEST_F(BarsTest, BarsOfForeignIdsAreRefusedAndTheLoopGoesOn) {
  auto gw = quiet_gateway();
  const long id = open_stream(*gw);
  LabelTable<std::vector<Bar>> history;
  {
    auto locked = gw->bars().locked();
    history = locked->ib_hist_bars;
  }
  const long stale =
      gw->bars().req_realtime_bars(generate_ib_contract(fx_pair()), fx_pair(), "1Min");
  const long replaced = open_stream(*gw, fx_pair());  // `stale` now belongs to nothing
  ASSERT_NE(stale, replaced);
  EXPECT_FALSE(gw->bars().stream_of(stale).has_value());
  EXPECT_EQ(gw->bars().stream_of(replaced)->security, fx_pair());
  EXPECT_EQ(gw->bars().stream_of(id)->label, "1Min");

  send_bar(id + 1000, bar_at(60, 1));
  send_bar(stale, bar_at(60, 1));
  sim->send(1, Json{{"historical_bars",
                     {{"reqId", id + 1000}, {"bars", {{{"date", "20261222 09:30:00"}}}}}}});
  send_bar(id, bar_at(5, 4));
  ASSERT_TRUE(
      wait_bars(*gw, [&](BarSeries& b) { return b.ib_bars_num.at("5Sec", hk_stock()) == 1; }));
  auto locked = gw->bars().locked();
  EXPECT_EQ(locked->ib_bars.at("5Sec", hk_stock()), std::vector<Bar>{bar_at(5, 4)});
  EXPECT_TRUE(locked->ib_bars.at("5Sec", fx_pair()).empty());
  EXPECT_TRUE(locked->ib_bars.at("1Min", fx_pair()).empty());
  EXPECT_FALSE(locked->ib_bars_req_done.at("1Min", fx_pair()).is_set());
  for (const auto& label : locked->bar_req) {
    EXPECT_EQ(locked->ib_hist_bars.at(label, hk_stock()), history.at(label, hk_stock())) << label;
  }
}

TEST_F(BarsTest, StreamsOfLabelsThatCannotBeAggregatedAreRefused) {
  auto gw = quiet_gateway();
  open_stream(*gw);
  const auto draws = recorded("reqIds").size();
  // 0Min (a time step up to 30 s) would divide by zero at the first boundary.
  for (const char* label : {"1Day", "5Sec", "0Min"}) {
    EXPECT_THROW(gw->bars().req_realtime_bars(generate_ib_contract(hk_stock()), hk_stock(), label),
                 velkor_trader::ValueError)
        << label;
  }
  EXPECT_THROW(gw->bars().req_realtime_bars(generate_ib_contract(hk_stock()), hk_stock(), "3Min"),
               velkor_trader::KeyError);
  EXPECT_THROW(gw->bars().req_realtime_bars(generate_ib_contract(us_stock()), us_stock(), "1Min"),
               velkor_trader::KeyError)
      << "no entries for a security the gateway was not given";
  EXPECT_EQ(recorded("reqIds").size(), draws) << "no id drawn";

  // Should such a label reach the handler all the same, it fails before touching a table.
  // 0Min has no entry in the book (no gateway has that label), so only its request can
  // name it.
  struct Case {
    const char* label;
    const char* message;
    bool in_book;
  };
  const Case cases[] = {
      {"1Day", "bar_interval=1Day is NOT valid!", true},
      {"0Min",
       "bar_interval=0Min cannot be aggregated: a minute label needs a count of at least 1 (the "
       "time step is under 30 seconds)",
       false}};
  long id = 90'000;
  for (const auto& c : cases) {
    const auto boundary = epoch_of_local(ten_oclock() + std::chrono::minutes(1));
    try {
      if (c.in_book) {
        gw->bars().locked()->ib_bars_reqid.assign(++id, c.label, hk_stock());
        gw->on_realtime_bar(id, boundary, 1, 1, 1, 1, tws::Decimal::from_int(1));
      } else {
        EXPECT_THROW(gw->bars().locked()->ib_bars_reqid.assign(id + 1, c.label, hk_stock()),
                     velkor_trader::KeyError);
        gw->bars().req_realtime_bars(generate_ib_contract(hk_stock()), hk_stock(), c.label);
      }
      ADD_FAILURE() << c.label;
    } catch (const velkor_trader::ValueError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    auto locked = gw->bars().locked();
    EXPECT_TRUE(locked->ib_bars.at("5Sec", hk_stock()).empty()) << c.label;
    EXPECT_EQ(locked->ib_bars_num.at("5Sec", hk_stock()), 0);
  }
  EXPECT_FALSE(gw->bars().stream_answered("1Day", hk_stock()).is_set());
  // An id that is no stream is reported, not thrown.
  EXPECT_NO_THROW(gw->on_realtime_bar(id + 1, 0, 1, 1, 1, 1, {}));
  EXPECT_TRUE(console.wait_for(
      velkor_trader::fmt("[", id + 1, "]realtimeBar for a request id that matches no")));
}

TEST_F(BarsTest, AGatewayOfTimeStepUnderThirtySecondsFailsAtItsFirstBarRequest) {
  // Started here so that quiet_gateway keeps it and its threads are already in the count taken
  // next. Any growth afterwards would come from the gateway that failed to build.
  start_sim();
  const int threads = thread_count();
  try {
    // 20 seconds comes to a count of 0 minutes, hence 0Min, and construction already asks for
    // history with that label.
    quiet_gateway(20'000);
    ADD_FAILURE() << "constructed with the label 0Min";
  } catch (const velkor_trader::AssertionError& e) {
    EXPECT_STREQ(e.what(), "0Min is NOT a valid bar size!");
  }
  EXPECT_EQ(thread_count(), threads) << "closed before the error left";
}

// ---- historical bars ---------------------------------------------------------------------

TEST_F(BarsTest, HistoricalRequestsAsTheSimulatorRecordsThem) {
  struct Case {
    std::int64_t time_step;
    const char* label;
    int bar_num;
    bool update;
    Security security;
    const char* duration;
    const char* bar_size;
    const char* what_to_show;
  };
  const Case cases[] = {
      {60'000, "1Min", 60, false, hk_stock(), "3600 S", "1 min", "TRADES"},
      {300'000, "5Min", 10, false, fx_pair(), "3000 S", "5 mins", "MIDPOINT"},
      {60'000, "1Day", 60, false, crypto_pair(), "60 D", "1 day", "AGGTRADES"},
      {60'000, "1Min", 5, true, hk_stock(), "300 S", "1 min", "TRADES"},
  };
  // "YYYYMMDD HH:MM:SS Asia/Hong_Kong".
  const auto hong_kong_text = [](const std::string& text) {
    return fits_form(text, "dddddddd dd:dd:dd Asia/Hong_Kong");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + (c.update ? " kept up to date" : ""));
    auto gw = quiet_gateway(c.time_step);
    Event& done = gw->bars().history_done(c.label, c.security);
    done.clear();
    const auto seen = sim->recorded().size();
    const auto before = velkor_trader::now_local();
    const long id = gw->bars().req_hist_bars(generate_ib_contract(c.security), c.security, c.label,
                                             c.bar_num, c.update);
    const auto after = velkor_trader::now_local();
    ASSERT_TRUE(done.wait(5s));
    const auto requests = recorded_since(seen, "reqHistoricalData", id);
    ASSERT_EQ(requests.size(), 1u);
    const Json& r = requests[0];
    EXPECT_EQ(r["durationStr"], c.duration);
    EXPECT_EQ(r["barSizeSetting"], c.bar_size);
    EXPECT_EQ(r["whatToShow"], c.what_to_show);
    EXPECT_EQ(r["useRTH"], 0);
    EXPECT_EQ(r["formatDate"], 1);
    EXPECT_EQ(r["keepUpToDate"], c.update);
    EXPECT_TRUE(r["chartOptions"].empty());
    const std::string end = r["endDateTime"];
    if (c.update) {
      EXPECT_EQ(end, "");
    } else {
      // The instant of the request as Hong Kong reads it, though the host is in Kathmandu.
      ASSERT_TRUE(hong_kong_text(end)) << end;
      const auto meant = velkor_trader::try_parsing_datetime(end);
      EXPECT_GE(meant, std::chrono::floor<std::chrono::seconds>(before)) << end;
      EXPECT_LE(meant, after) << end;
    }
    EXPECT_EQ(gw->bars().history_asked(c.label, c.security), c.bar_num);
    EXPECT_EQ(gw->bars().history_of(id)->label, c.label);
    EXPECT_EQ(gw->bars().history_of(id)->security, c.security);
    std::vector<Bar> received;
    {
      auto locked = gw->bars().locked();
      received = locked->ib_hist_bars.at(c.label, c.security);
    }
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().security, c.security);
    if (c.update) {
      std::this_thread::sleep_for(300ms);  // several updates at 60x
      auto locked = gw->bars().locked();
      EXPECT_EQ(locked->ib_hist_bars.at(c.label, c.security), received) << "updates are dropped";
    }
  }
}

TEST_F(BarsTest, BadLabelsFailBeforeAnIdIsDrawn) {
  auto gw = quiet_gateway();
  const auto draws = recorded("reqIds").size();
  const auto requests = recorded("reqHistoricalData").size();
  struct Case {
    const char* label;
    bool assertion;
    const char* message;
  };
  const Case cases[] = {
      {"4Min", true, "4Min is NOT a valid bar size!"},
      {"0Min", true, "0Min is NOT a valid bar size!"},
      {"60Min", true, "60Min is NOT a valid bar size!"},
      {"2Day", true, "2Day is NOT a valid bar size!"},
      {"5Sec", false, "bar_interval can only be '{int}min' or '1day', but '5Sec' was passed in."},
      {"xMin", false, "bar_interval=xMin: 'x' is not a whole number of Min"},
  };
  for (const auto& c : cases) {
    try {
      gw->bars().req_hist_bars(generate_ib_contract(hk_stock()), hk_stock(), c.label, 60);
      ADD_FAILURE() << c.label;
    } catch (const velkor_trader::AssertionError& e) {
      EXPECT_TRUE(c.assertion) << c.label;
      EXPECT_STREQ(e.what(), c.message);
    } catch (const velkor_trader::ValueError& e) {
      EXPECT_FALSE(c.assertion) << c.label;
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A valid size without table entries also fails before the draw.
  EXPECT_THROW(gw->bars().req_hist_bars(generate_ib_contract(hk_stock()), hk_stock(), "5Min", 60),
               velkor_trader::KeyError);
  EXPECT_EQ(recorded("reqIds").size(), draws);
  EXPECT_EQ(recorded("reqHistoricalData").size(), requests);
}

TEST_F(BarsTest, ANewRequestDropsTheOldBarsAndRefusesWhatStillComesForTheOldId) {
  auto gw = quiet_gateway();
  const long stream = open_stream(*gw);
  sim->add_rule(rule(R"({"on": "reqHistoricalData", "answer": false})"));
  const auto contract = generate_ib_contract(hk_stock());
  Event& done = gw->bars().history_done("1Min", hk_stock());
  const Json two_bars = {{{"date", "20261222 09:30:00 Asia/Hong_Kong"}, {"open", 5}},
                         {{"date", "20261222 09:31:00 Asia/Hong_Kong"}, {"open", 6}}};

  done.clear();
  const long first = gw->bars().req_hist_bars(contract, hk_stock(), "1Min", 2);
  sim->send(1, Json{{"historical_bars", {{"reqId", first}, {"bars", two_bars}}}});
  ASSERT_TRUE(done.wait(5s));
  {
    auto locked = gw->bars().locked();
    const auto& collected = locked->ib_hist_bars.at("1Min", hk_stock());
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected[0].datetime,
              velkor_trader::try_parsing_datetime("20261222 09:30:00 Asia/Hong_Kong"));
    EXPECT_EQ(collected[1].open, 6);
  }

  const long second = gw->bars().req_hist_bars(contract, hk_stock(), "1Min", 1);
  EXPECT_FALSE(done.is_set()) << "the new request is not complete";
  {
    auto locked = gw->bars().locked();
    const auto& collected = locked->ib_hist_bars.at("1Min", hk_stock());
    EXPECT_TRUE(collected.empty());
  }
  EXPECT_FALSE(gw->bars().history_of(first).has_value());
  // Late bars and the end of the first request, then a realtime bar behind them on the wire.
  sim->send(1, Json{{"historical_bars", {{"reqId", first}, {"bars", two_bars}}}});
  send_bar(stream, bar_at(5));
  ASSERT_TRUE(
      wait_bars(*gw, [&](BarSeries& b) { return b.ib_bars_num.at("5Sec", hk_stock()) == 1; }));
  EXPECT_FALSE(done.is_set()) << "the old request's end completes nothing";
  {
    auto locked = gw->bars().locked();
    const auto& collected = locked->ib_hist_bars.at("1Min", hk_stock());
    EXPECT_TRUE(collected.empty());
  }
  sim->send(1, Json{{"historical_bars", {{"reqId", second}, {"bars", Json::array()}}}});
  ASSERT_TRUE(done.wait(5s));
  auto locked = gw->bars().locked();
  EXPECT_TRUE(locked->ib_hist_bars.at("1Min", hk_stock()).empty());
  EXPECT_EQ(locked->ib_hist_bars_reqid.at("1Min", hk_stock()), second);
  EXPECT_EQ(locked->ib_hist_bars_num.at("1Min", hk_stock()), 1);
}

// ---- history and live bars as one series ---------------------------------------------------

// Every bar of a minute series against the simulator's market: one minute apart, bars before
// the seam are history, each the minute ending at its stamp; bars after it are live, each
// the 5-second bars stamped T - 55 s to T (the seconds from T - 55 up to T + 5). The seam
// bar is the live bar of its stamp or the history's part of its minute continued by later
// 5-second bars; either way it never holds more than its minute and the boundary bar.
// Every bar stamped T is the market's window [T - 1 min, T), live or history; only the
// seam's bar may lack the part of its window that neither path brought.
void expect_one_series(const std::vector<Bar>& bars, DateTime seam, DateTime covered_to) {
  using std::chrono::seconds;
  const SimMarket market;
  ASSERT_GE(bars.size(), 3u);
  EXPECT_LT(bars.front().datetime, seam);
  EXPECT_GE(bars.back().datetime, seam + std::chrono::minutes(2));
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const DateTime t = bars[i].datetime;
    SCOPED_TRACE(velkor_trader::to_string(t));
    if (i > 0) {
      EXPECT_EQ(t - bars[i - 1].datetime, seconds(60)) << "one minute apart";
    }
    if (t != seam) {
      EXPECT_EQ(bars[i], market.bar(t - seconds(60), t)) << "the window [T - 1 min, T)";
    } else {
      EXPECT_LE(bars[i].volume, market.volume(t - seconds(60), t)) << "nothing counted twice";
      EXPECT_GE(bars[i].volume, market.volume(t - seconds(60), covered_to));
    }
  }
}

struct SeamCase {
  const char* name;
  std::vector<std::int64_t> before;  // 5-second bars (seconds after 10:00) before the history
  std::vector<std::pair<const char*, double>> history;    // TWS's start stamps and volumes
  const char* end;                                        // where TWS says the history ends
  std::int64_t live_from;                                 // 5-second bars after it, to 10:02:00
  std::vector<std::pair<std::int64_t, double>> expected;  // stamps (after 10:00) and volumes
  double seam_close;  // the live close the seam bar ends with; -1: the history's own
};

// Scripted history meets scripted 5-second bars of volume 10 each.
TEST_F(BarsTest, TheFormingHistoryBarIsContinuedOrReplacedNeverFollowed) {
  const SeamCase cases[] = {
      {"a stream that starts within the forming minute continues it",
       {},
       {{"20261222 09:58:00", 1000}, {"20261222 09:59:00", 2000}, {"20261222 10:00:00", 300}},
       "20261222 10:00:20",
       25,
       {{-60, 1000}, {0, 2000}, {60, 300 + 7 * 10}, {120, 120}},
       55},
      {"a 5-second bar that starts before the history's end is already counted",
       {},
       {{"20261222 09:59:00", 2000}, {"20261222 10:00:00", 300}},
       "20261222 10:00:20",
       15,
       {{0, 2000}, {60, 300 + 8 * 10}, {120, 120}},
       55},
      {"a stream already running: its whole minute replaces the forming bar",
       {0, 5, 10, 15},
       {{"20261222 09:59:00", 2000}, {"20261222 10:00:00", 300}},
       "20261222 10:00:17",
       20,
       {{0, 2000}, {60, 120}, {120, 120}},
       55},
      {"a minute with a hole never replaces the forming bar, it continues it",
       {5, 10, 15},
       {{"20261222 09:59:00", 2000}, {"20261222 10:00:00", 300}},
       "20261222 10:00:17",
       20,
       {{0, 2000}, {60, 300 + 8 * 10}, {120, 120}},
       55},
      {"complete history: live bars follow from the next window",
       {},
       {{"20261222 09:59:00", 1000}, {"20261222 10:00:00", 2000}},
       "20261222 10:01:00",
       60,
       {{0, 1000}, {60, 2000}, {120, 120}},
       -1},
      {"a live bar closed while the history was on its way stays in place of the forming bar",
       {0, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55},
       {{"20261222 09:59:00", 1000}, {"20261222 10:00:00", 300}},
       "20261222 10:00:50",
       60,
       {{0, 1000}, {60, 120}, {120, 120}},
       55},
      {"an end that does not read as a time: the forming bar is taken as whole",
       {},
       {{"20261222 09:59:00", 2000}, {"20261222 10:00:00", 300}},
       "",
       25,
       {{0, 2000}, {60, 300}, {120, 120}},
       -1},
  };
  auto gw = quiet_gateway();
  sim->add_rule(rule(R"({"on": "reqHistoricalData", "answer": false})"));
  const auto contract = generate_ib_contract(hk_stock());
  const auto live = [&](long stream, std::int64_t t) {
    Bar b = bar_at(t, 10);
    b.close = static_cast<double>(t);
    send_bar(stream, b);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const long stream = open_stream(*gw);
    for (const auto t : c.before) live(stream, t);
    ASSERT_TRUE(wait_bars(*gw, [&](BarSeries& b) {
      return static_cast<std::size_t>(b.ib_bars_num.at("5Sec", hk_stock())) +
                 12 * b.ib_bars.at("1Min", hk_stock()).size() ==
             c.before.size();
    }));
    Event& done = gw->bars().history_done("1Min", hk_stock());
    done.clear();
    const long id = gw->bars().req_hist_bars(contract, hk_stock(), "1Min", 3);
    Json bars = Json::array();
    for (const auto& [date, volume] : c.history) {
      bars.push_back({{"date", date}, {"open", 1}, {"volume", volume}});
    }
    sim->send(1, Json{{"historical_bars", {{"reqId", id}, {"bars", bars}, {"end", c.end}}}});
    ASSERT_TRUE(done.wait(5s));
    {
      auto locked = gw->bars().locked();
      locked->seed_live_bars("1Min", hk_stock());
    }
    for (std::int64_t t = c.live_from; t < 120; t += 5) live(stream, t);
    ASSERT_TRUE(wait_bars(*gw, [&](BarSeries& b) {
      const auto& series = b.ib_bars.at("1Min", hk_stock());
      return !series.empty() && series.back().datetime == ten_oclock() + std::chrono::minutes(2);
    }));
    std::vector<std::pair<std::int64_t, double>> got;
    auto locked = gw->bars().locked();
    for (const auto& b : locked->ib_bars.at("1Min", hk_stock())) {
      got.emplace_back((b.datetime - ten_oclock()) / std::chrono::seconds(1), b.volume);
    }
    EXPECT_EQ(got, c.expected);
    if (c.seam_close >= 0) {
      const auto& series = locked->ib_bars.at("1Min", hk_stock());
      ASSERT_GE(series.size(), 2u);
      EXPECT_EQ(series[series.size() - 2].close, c.seam_close) << "the seam bar's last member";
    }
  }
}

TEST_F(BarsTest, HistoryAndLiveBarsReadAsOneSeriesAfterConstructionAndAfterNewHistory) {
  ASSERT_TRUE(kKathmanduHost);
  start_sim(replayed_market());
  auto gw = make({hk_stock()});
  {
    SCOPED_TRACE("after construction");
    // The seam is read before the wait, from the latest request's id; two more minutes then bring
    // bars made from the stream alone.
    const auto [seam, covered_to] = seam_of(*gw);
    expect_one_series(series_until(*gw, seam + std::chrono::minutes(2)), seam, covered_to);
  }
  {
    SCOPED_TRACE("after req_historical_bars, the stream running");
    // A new history while bars keep arriving moves the seam, so it is read again afterwards and
    // the whole series is checked against the new one.
    const auto fresh = gw->req_historical_bars(hk_stock(), 30, "1Min", velkor_trader::now_local());
    const auto [seam, covered_to] = seam_of(*gw);
    ASSERT_FALSE(fresh.empty());
    EXPECT_LE(fresh.back().datetime, seam) << "handed out as the live sequence reads";
    expect_one_series(series_until(*gw, seam + std::chrono::minutes(2)), seam, covered_to);
  }
}

// With the exchange's sessions (SEHK: 09:30-12:00, 13:00-16:00 Hong Kong time), the bar of
// a session's last minute closes with that minute's last 5-second bar, not with the next
// session's first one; nothing is invented over the break or the night.
TEST_F(BarsTest, ASessionsLastMinuteClosesAtTheSessionsEnd) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  ASSERT_TRUE(kKathmanduHost);
  struct Case {
    const char* name;
    std::int64_t replay_start;  // a few minutes before the session's end
    const char* end;            // the session's end
  };
  const Case cases[] = {
      {"the morning, at the lunch break", 1797910800, "20261222 12:00:00 Asia/Hong_Kong"},
      {"the day, at the close", 1797926100, "20261222 16:00:00 Asia/Hong_Kong"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    twssim::Scenario scenario;
    scenario.exchange_rules = true;
    scenario.replay_start = c.replay_start;
    scenario.replay_speed = 1200;
    start_sim(std::move(scenario));
    auto gw = make({hk_stock()});
    const DateTime end = velkor_trader::try_parsing_datetime(c.end);
    const auto bars = series_until(*gw, end, 20s);
    ASSERT_FALSE(bars.empty());
    ASSERT_EQ(bars.back().datetime, end) << "the session's last minute, without a later bar";
    EXPECT_EQ(gw->get_recent_bar(hk_stock()).datetime, end);
    const SimMarket market;
    EXPECT_EQ(bars.back(), market.bar(end - minutes(1), end));
    ASSERT_GE(bars.size(), 2u);
    EXPECT_EQ(bars[bars.size() - 2].datetime, end - minutes(1));
    gw->close();
  }
}

// Coin volumes at the seam are summed as decimals: nine bars of 0.1 add to 0.9 exactly.
TEST_F(BarsTest, FractionalVolumesAtTheSeamAddUpExactly) {
  auto gw = quiet_gateway();
  sim->add_rule(rule(R"({"on": "reqHistoricalData", "answer": false})"));
  const Security coin = crypto_pair();
  const long stream = open_stream(*gw, coin);
  Event& done = gw->bars().history_done("1Min", coin);
  done.clear();
  const long id = gw->bars().req_hist_bars(generate_ib_contract(coin), coin, "1Min", 2);
  sim->send(1, Json{{"historical_bars",
                     {{"reqId", id},
                      {"bars", Json::array({{{"date", "20261222 10:00:00"}, {"volume", 0}}})},
                      {"end", "20261222 10:00:15"}}}});
  ASSERT_TRUE(done.wait(5s));
  {
    auto locked = gw->bars().locked();
    locked->seed_live_bars("1Min", coin);
  }
  for (std::int64_t t = 15; t < 60; t += 5) {
    Bar b = bar_at(t, 0.1);
    b.security = coin;
    send_bar(stream, b);
  }
  ASSERT_TRUE(
      wait_bars(*gw, [&](BarSeries& b) { return b.ib_bars_done.at("1Min", coin).is_set(); }));
  auto locked = gw->bars().locked();
  const auto& series = locked->ib_bars.at("1Min", coin);
  ASSERT_EQ(series.size(), 1u);
  EXPECT_TRUE(locked->ib_bars.at("5Sec", coin).empty());
  EXPECT_EQ(series.back().datetime, ten_oclock() + std::chrono::minutes(1));
  EXPECT_EQ(series.back().volume, 0.9);
}

// Unsubscribing drops the stream with its buffer; subscribing again within the minute
// continues the history's forming bar, never replaces it with a bar that has a hole.
TEST_F(BarsTest, SubscribingAgainWithinAMinuteLosesNoVolume) {
  ASSERT_TRUE(kKathmanduHost);
  start_sim(replayed_market());
  auto gw = make({hk_stock()});
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto [seam, covered_to] = seam_of(*gw);
    series_until(*gw, seam);
    std::this_thread::sleep_for(300ms);  // some 5-second bars into the next minute
    gw->unsubscribe();
    {
      auto locked = gw->bars().locked();
      EXPECT_TRUE(locked->ib_bars.at("5Sec", hk_stock()).empty()) << "the buffer goes too";
    }
    gw->subscribe();
  }
  const auto [seam, covered_to] = seam_of(*gw);
  expect_one_series(series_until(*gw, seam + std::chrono::minutes(2)), seam, covered_to);
}

}  // namespace
}  // namespace brokerlink::testing
