// The AAPL option chain and market scanners, through our EClient: option parameters, the
// options' contract details and their quotes from the model, and scans over the universe.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "sim/civil_date.h"
#include "sim/price_model.h"
#include "sim/scanner.h"
#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using namespace std::chrono_literals;
using testing::Json;
using testing::of_id;

constexpr std::int64_t kNewYorkMorning = 1797951600;  // Tue 2026-12-22 10:00 US/Eastern
constexpr long kAapl = 265598;

tws::Contract aapl_option(const char* expiry, double strike, const char* right) {
  tws::Contract c = testing::contract("AAPL", "OPT", "SMART", "USD", expiry);
  c.strike = strike;
  c.right = right;
  c.multiplier = "100";
  return c;
}

class ChainTest : public SimTest {
 protected:
  void SetUp() override {
    Scenario s;
    s.replay_start = kNewYorkMorning;
    s.replay_speed = 1e-6;  // held: every quote is of the same second
    start(std::move(s));
    c = connect(1);
  }
  // The answers to request `id` up to its end (contract details name their id "reqId").
  std::vector<Json> until_end(const char* cb, const char* end, long id) {
    const std::string key = std::string(cb) == "contractDetails" ? "reqId" : "id";
    const auto mine = [&](const Json& e) { return e.contains(key) && e[key] == id; };
    c->events().wait(end, 1, 5s, mine);
    std::vector<Json> out;
    for (const Json& e : c->events().of(cb))
      if (mine(e)) out.push_back(e);
    return out;
  }
  std::unique_ptr<testing::Connection> c;
};

// One message per exchange the chain trades on, SMART first, each with every expiry and
// strike; by conId or by symbol alike; an underlying without options gets the end alone.
TEST_F(ChainTest, OptionParametersListTheChainPerExchange) {
  c->client().reqSecDefOptParams(1, "AAPL", "", "STK", static_cast<int>(kAapl));
  c->client().reqSecDefOptParams(2, "AAPL", "", "STK", 0);
  c->client().reqSecDefOptParams(3, "1157", "", "STK", 57326449);
  for (const long id : {1L, 2L}) {
    SCOPED_TRACE(id);
    const auto chains = until_end("securityDefinitionOptionalParameter",
                                  "securityDefinitionOptionalParameterEnd", id);
    ASSERT_GE(chains.size(), 2u);
    EXPECT_EQ(chains.front()["exchange"], "SMART");
    std::set<std::string> exchanges;
    for (const Json& p : chains) {
      exchanges.insert(p["exchange"].get<std::string>());
      EXPECT_EQ(p["underlyingConId"], kAapl);
      EXPECT_EQ(p["tradingClass"], "AAPL");
      EXPECT_EQ(p["multiplier"], "100");
      EXPECT_EQ(p["expirations"], Json::parse(R"(["20270115","20270219","20270319"])"));
      EXPECT_EQ(p["strikes"], Json::parse("[170.0,180.0,190.0,200.0,210.0]"));
    }
    EXPECT_EQ(exchanges.size(), chains.size()) << "each exchange once";
  }
  EXPECT_TRUE(
      until_end("securityDefinitionOptionalParameter", "securityDefinitionOptionalParameterEnd", 3)
          .empty());
}

// An option's details carry its terms; a partial description lists every option it fits.
TEST_F(ChainTest, OptionContractDetailsCarryTheirTerms) {
  c->client().reqContractDetails(10, aapl_option("20270115", 190, "C"));
  const auto one = until_end("contractDetails", "contractDetailsEnd", 10);
  ASSERT_EQ(one.size(), 1u);
  const Json& d = one[0];
  EXPECT_EQ(d["secType"], "OPT");
  EXPECT_EQ(d["expiry"], "20270115");
  EXPECT_EQ(d["strike"], 190.0);
  EXPECT_EQ(d["right"], "C");
  EXPECT_EQ(d["multiplier"], "100");
  EXPECT_EQ(d["tradingClass"], "AAPL");
  EXPECT_EQ(d["localSymbol"], "AAPL  270115C00190000");
  EXPECT_EQ(d["underConId"], kAapl);
  EXPECT_EQ(d["minTick"], 0.01);

  struct Row {
    const char* what;
    tws::Contract contract;
    std::size_t count;
  };
  const Row rows[] = {
      {"one expiry: five strikes, two rights", aapl_option("20270115", 0, ""), 10},
      {"calls spelt out", aapl_option("20270219", 0, "CALL"), 5},
      {"one strike in every expiry", aapl_option("", 200, "P"), 3},
      {"a month", aapl_option("202703", 170, ""), 2},
      {"no such strike", aapl_option("20270115", 195, "C"), 0},
  };
  long id = 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    c->client().reqContractDetails(++id, row.contract);
    if (row.count == 0) {
      c->events().wait("error", 1, 5s, of_id(id));
      continue;
    }
    const auto all = until_end("contractDetails", "contractDetailsEnd", id);
    EXPECT_EQ(all.size(), row.count);
    for (const Json& e : all) EXPECT_EQ(e["secType"], "OPT");
  }
  // A stock's own description still names the stock alone.
  c->client().reqContractDetails(30, testing::contract("AAPL", "STK", "SMART", "USD"));
  EXPECT_EQ(until_end("contractDetails", "contractDetailsEnd", 30).size(), 1u);
}

// Quotes come from the model: Black-Scholes on the stock's price of the second at 30%, a
// spread of four cents around it; calls and puts of a strike keep put-call parity.
TEST_F(ChainTest, OptionQuotesFollowTheUnderlying) {
  const auto universe = builtin_universe();
  const auto stock = std::find_if(universe.begin(), universe.end(),
                                  [](const Instrument& i) { return i.con_id == kAapl; });
  const double s = PriceModel(1, *stock).mid_at(kNewYorkMorning);
  const double years =
      static_cast<double>(days_of_yyyymmdd("20270115") * 86400 + 21 * 3600 - kNewYorkMorning) /
      (365.0 * 86400);
  long id = 40;
  std::map<std::string, double> mids;  // by strike and right: "190C"
  for (const double strike : {170.0, 190.0, 210.0}) {
    for (const char* right : {"C", "P"}) {
      SCOPED_TRACE(std::to_string(strike) + right);
      c->client().reqMktData(++id, aapl_option("20270115", strike, right), "", true, false, {});
      c->events().wait("tickSnapshotEnd", 1, 5s, of_id(id));
      double bid = 0, ask = 0;
      for (const Json& t : c->events().of("tickPrice")) {
        if (t["id"] != id) continue;
        if (t["field"] == 1) bid = t["price"];
        if (t["field"] == 2) ask = t["price"];
      }
      const double value = option_value(*right == 'C', s, strike, years, kOptionVolatility);
      EXPECT_NEAR(ask - bid, 0.04, 1e-9);
      EXPECT_NEAR((bid + ask) / 2, value, 0.011);
      EXPECT_GE(bid + 0.03, std::max(0.0, *right == 'C' ? s - strike : strike - s));
      mids[std::to_string(static_cast<int>(strike)) + right] = (bid + ask) / 2;
    }
  }
  for (const double strike : {170.0, 190.0, 210.0}) {
    const std::string k = std::to_string(static_cast<int>(strike));
    EXPECT_NEAR(mids[k + "C"] - mids[k + "P"], s - strike, 0.03) << strike;
  }
  EXPECT_GT(mids["170C"], mids["190C"]);
  EXPECT_GT(mids["210P"], mids["190P"]);
}

class ScanTest : public ChainTest {
 protected:
  void SetUp() override {
    // Two more US stocks, so a scan has something to rank.
    Scenario s;
    s.replay_start = kNewYorkMorning;
    s.replay_speed = 1e-6;
    s.instruments = Json::parse(R"([
      {"con_id": 272093, "symbol": "MSFT", "sec_type": "STK", "exchange": "SMART",
       "primary_exchange": "NASDAQ", "currency": "USD", "base_price": 400, "volatility": 0.01},
      {"con_id": 8314, "symbol": "IBM", "sec_type": "STK", "exchange": "SMART",
       "primary_exchange": "NYSE", "currency": "USD", "base_price": 150, "volatility": 0.02}])");
    universe = builtin_universe();
    extend_universe(universe, s.instruments);
    start(std::move(s));
    c = connect(1);
  }
  static tws::ScannerSubscription scan(const char* code, const char* instrument = "STK",
                                       const char* location = "STK.US.MAJOR") {
    tws::ScannerSubscription sub;
    sub.instrument = instrument;
    sub.locationCode = location;
    sub.scanCode = code;
    return sub;
  }
  // The symbols of scan `id`'s rows, checking the ranks count up from 0.
  std::vector<std::string> symbols(long id) {
    std::vector<std::string> out;
    for (const Json& row : until_end("scannerData", "scannerDataEnd", id)) {
      EXPECT_EQ(row["rank"], static_cast<int>(out.size()));
      out.push_back(row["symbol"].get<std::string>());
    }
    return out;
  }
  // The US stocks ranked by the model's figures, as a scan should rank them.
  std::vector<std::string> ranked(bool by_gain) {
    std::vector<std::pair<double, std::string>> keyed;
    for (const Instrument& i : universe) {
      if (i.sec_type != "STK" || i.currency != "USD") continue;
      const ScanFigures f = scan_figures(PriceModel(1, i), kNewYorkMorning);
      keyed.push_back({-(by_gain ? f.change : f.volume), i.symbol});
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::string> out;
    for (const auto& k : keyed) out.push_back(k.second);
    return out;
  }
  std::vector<Instrument> universe;
};

// A scan ranks the stocks of its type and location by the model's day: the gain from the
// previous close, or the day's volume; Hong Kong's scan holds Hong Kong's stock alone.
TEST_F(ScanTest, ScansRankTheUniverseByTheirCode) {
  c->client().reqScannerSubscription(1, scan("TOP_PERC_GAIN"), {}, {});
  c->client().reqScannerSubscription(2, scan("MOST_ACTIVE"), {}, {});
  c->client().reqScannerSubscription(3, scan("MOST_ACTIVE", "STOCK.HK", "STK.HK.SEHK"), {}, {});
  const auto gainers = symbols(1);
  EXPECT_EQ(gainers.size(), 3u);
  EXPECT_EQ(gainers, ranked(true));
  EXPECT_EQ(symbols(2), ranked(false));
  EXPECT_EQ(symbols(3), std::vector<std::string>{"1157"});
  const auto rows = until_end("scannerData", "scannerDataEnd", 1);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0]["secType"], "STK");
  EXPECT_EQ(rows[0]["currency"], "USD");
  EXPECT_GT(rows[0]["conId"].get<long>(), 0);
}

// Price and volume bounds and the number of rows cut the list; what the scanner document does
// not list is refused with the request's id; an open id cannot be reused until cancelled.
TEST_F(ScanTest, FiltersLimitsAndRefusals) {
  auto above = scan("MOST_ACTIVE");
  above.abovePrice = 175;  // AAPL (about 190) and MSFT (400), not IBM (150)
  c->client().reqScannerSubscription(10, above, {}, {});
  auto below = scan("MOST_ACTIVE");
  below.belowPrice = 300;
  below.numberOfRows = 1;
  c->client().reqScannerSubscription(11, below, {}, {});
  auto quiet = scan("MOST_ACTIVE");
  quiet.aboveVolume = 1 << 30;
  c->client().reqScannerSubscription(12, quiet, {}, {});
  auto got = symbols(10);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"AAPL", "MSFT"}));
  const auto cheap = symbols(11);
  ASSERT_EQ(cheap.size(), 1u);
  EXPECT_NE(cheap[0], "MSFT");
  EXPECT_TRUE(symbols(12).empty());

  struct Row {
    const char* what;
    tws::ScannerSubscription sub;
    const char* text;
  };
  const Row rows[] = {
      {"an unknown code", scan("HOT_BY_PRICE"), "unknown scan code HOT_BY_PRICE"},
      {"an unknown type", scan("MOST_ACTIVE", "FUT.US", "STK.US"), "unknown instrument type"},
      {"a location of another type", scan("MOST_ACTIVE", "STK", "STK.HK.SEHK"),
       "does not hold STK"},
  };
  long id = 20;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    c->client().reqScannerSubscription(++id, row.sub, {}, {});
    const auto e = c->events().wait("error", 1, 5s, of_id(id));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]["code"], 321);
    EXPECT_NE(e[0]["text"].get<std::string>().find(row.text), std::string::npos);
  }
  c->client().reqScannerSubscription(10, scan("TOP_PERC_GAIN"), {}, {});
  EXPECT_EQ(c->events().wait("error", 1, 5s, of_id(10)).at(0)["code"], 322);
  c->client().cancelScannerSubscription(10);
  c->client().reqScannerSubscription(10, scan("TOP_PERC_GAIN"), {}, {});
  EXPECT_EQ(c->events().wait("scannerDataEnd", 2, 5s, of_id(10)).size(), 2u);
}

}  // namespace
}  // namespace twssim
