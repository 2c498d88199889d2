// The subscription pass, unsubscription, contract details and their cache against the
// simulator: what the gateway asks for (the simulator's recording), what it prints, what
// it stores, and what the cache directory holds afterwards.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "gateways/ib/brokerlink/contract_cache.h"
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "sim/tests/contracts.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::ConnectionError;
using velkor_trader::fmt;
using velkor_trader::TimeoutError;
using velkor_trader::ValueError;

// Compared with EXPECT_STREQ against the text of the ConnectionError, so the gateway's wording
// must match this byte for byte, spelling included.
constexpr const char* kBlocked =
    "Connection to IB server is probably blocked temporally due to requesting contract details "
    "too frequently.";

// The expiry is given as a month only, while the contract TWS answers with carries the day
// 20270319. The tests use this to show that a month matches a full date within it, and that the
// cache file is named after the expiry as written here.
Security march_es() {
  return velkor_trader::Futures("CME.ES", Exchange::CME, "202703");
}

class SubscriptionTest : public GatewayTest {
 protected:
  std::set<std::string> cache_files() const {
    std::set<std::string> names;
    if (!std::filesystem::exists(cache_dir)) return names;
    for (const auto& e : std::filesystem::directory_iterator(cache_dir)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  std::string read_file(const std::filesystem::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  void write_file(const std::filesystem::path& p, const std::string& bytes) const {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // Construction over the Hong Kong stock, which the host stops during the pass.
  void expect_cut_short_by_stop(const BrokerLinkSetup& setup) {
    try {
      make({hk_stock()}, {}, setup);
      ADD_FAILURE() << "the pass ran to its end";
    } catch (const velkor_trader::Error& e) {
      EXPECT_STREQ(e.what(), "Subscribing 1 securities was cut short: the host was asked to stop");
    }
  }
  std::vector<Json> recorded_for(const std::string& msg, long id) const {
    std::vector<Json> out;
    for (auto& m : recorded(msg)) {
      if (m.value("reqId", -1L) == id) out.push_back(std::move(m));
    }
    return out;
  }
};

// ---- the cache file names and encoding --------------------------------------------------

TEST(ContractCacheNames, PlainCodesKeepTheirNameOthersAreEncodedAndStayInside) {
  // Letters, digits, point, hyphen and underscore stay; other bytes become "%" and two uppercase
  // hex digits, so the two UTF-8 bytes C3 BC give "%C3%BC". Points are encoded only where the
  // whole name would be "." or "..", which name directories. The empty code becomes a bare "%",
  // which no other code can give, since "%" itself turns into "%25". The code with a NUL needs its
  // length of 3 spelled out, or the string would end after "a".
  const std::pair<std::string, std::string> cases[] = {
      {"HK.01157", "HK.01157"},
      {"CC.BTCUSD", "CC.BTCUSD"},
      {"US.BRK-B_x", "US.BRK-B_x"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"", "%"},
      {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
      {"/tmp/evil.01157", "%2Ftmp%2Fevil.01157"},
      {"a\\b", "a%5Cb"},
      {std::string("a\0b", 3), "a%00b"},
      {"50%.HK", "50%25.HK"},
      {"a b~", "a%20b%7E"},
      {"\xC3\xBC.X", "%C3%BC.X"},
  };
  std::set<std::string> names;
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(cache_file_name(code), name);
    // Joining an absolute path with "/" would discard "cache", and a slash left in the name would
    // add a level; either changes the parent path. The names "." and ".." would pass this check,
    // so for them the comparison with the expected name is what counts.
    const std::filesystem::path p = std::filesystem::path("cache") / cache_file_name(code);
    EXPECT_EQ(p.parent_path(), "cache") << "stays in the directory: " << code;
    names.insert(cache_file_name(code));
  }
  // The set drops duplicates, so its size equals the number of cases only if no two codes share a
  // name. Two codes on one file would overwrite each other's contract.
  EXPECT_EQ(names.size(), std::size(cases)) << "distinct codes, distinct files";

  // A future's expiry follows "@", which no code's own name holds.
  EXPECT_EQ(cache_file_name("CME.ES", "202703"), "CME.ES@202703");
  // An empty expiry adds no "@", so securities without one keep the name of their code alone.
  EXPECT_EQ(cache_file_name("CME.ES", ""), "CME.ES");
  // The expiry goes through the same encoding as the code; otherwise its slash would lead out of
  // the directory.
  EXPECT_EQ(cache_file_name("CME.ES", "../x"), "CME.ES@..%2Fx");
  // An "@" inside a code becomes "%40", so this code cannot land on the file of the future CME.ES
  // expiring 202703.
  EXPECT_EQ(cache_file_name("CME.ES@202703"), "CME.ES%40202703");
}

tws::ContractDetails rich_details() {
  tws::ContractDetails d;
  auto& c = d.contract;
  c = twssim::testing::contract("ES", "FUT", "CME", "USD", "20270319");
  c.conId = 637533641;
  c.lastTradeDate = "20270319";
  c.multiplier = "50";
  c.localSymbol = "ESH7";
  c.tradingClass = "ES";
  d.lastTradeTime = "08:30:00 US/Central";
  d.marketName = "ES";
  d.minTick = 0.25;
  d.orderTypes = "LMT,MKT,STP";
  d.validExchanges = "CME,QBALGO";
  d.priceMagnifier = 1;
  d.underConId = 11004968;
  d.longName = "E-mini S&P 500";
  d.contractMonth = "202703";
  d.timeZoneId = "US/Central";
  d.tradingHours = "20261222:1700-20261223:1600;20261224:CLOSED";
  d.liquidHours = "20261223:0830-20261223:1500";
  d.evMultiplier = 1.5;
  d.secIdList = {{"ISIN", "X"}, {"CUSIP", "Y"}};
  d.aggGroup = 2;
  d.underSymbol = "ES";
  d.underSecType = "IND";
  d.marketRuleIds = "67,67";
  d.realExpirationDate = "20270319";
  d.minSize = tws::Decimal::parse("0.0001");
  d.sizeIncrement = tws::Decimal::parse("1");
  d.ineligibilityReasonList = {{"1", "reason"}};
  return d;
}

TEST(ContractCacheEncoding, RoundTripsEveryFieldTwsSends) {
  const auto d = rich_details();
  const auto bytes = encode_contract_details("CME.ES", d);
  // The whole struct is compared at once. The last argument is the file name quoted in errors, so
  // any text serves while decoding succeeds.
  EXPECT_EQ(decode_contract_details("CME.ES", bytes, "f"), d);
}

TEST(ContractCacheEncoding, DamagedForeignAndOtherFormatFilesAreErrorsNamingTheFile) {
  const std::string good = encode_contract_details("CME.ES", rich_details());
  // Works on a copy, so each case starts from the intact encoding and differs from it in one byte.
  auto with_byte = [&](std::size_t at, char value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  // Each case breaks one thing, and the reason tells which check caught it. Sixteen bytes already
  // get past the header check and fail as truncated. Byte 5 holds the format and byte 6 the field
  // version; both are reported as such although the payload is untouched. The last case is a sound
  // file, checksum included, so only the code stored inside gives it away.
  const Case cases[] = {
      {"empty", "", "shorter than its header"},
      {"header only", good.substr(0, 16), "truncated"},
      {"truncated", good.substr(0, good.size() - 1), "truncated"},
      {"overlong", good + "x", "truncated or overlong"},
      {"not ours", "#!/bin/sh\necho hello, this is not a cache file\n", "not a brokerlink"},
      {"older format", with_byte(5, 0), "format 0, this program reads format 1"},
      {"newer field version", with_byte(6, 0x7F), "newer than this program"},
      {"flipped payload byte", with_byte(good.size() - 3, 'Z'), "checksum mismatch"},
      {"another code's file", encode_contract_details("CME.NQ", rich_details()),
       "it holds the contract of CME.NQ"},
  };
  for (const auto& c : cases) {
    try {
      decode_contract_details("CME.ES", c.bytes, "/cache/CME.ES");
      // ADD_FAILURE records the failure and lets the loop go on, so one broken case does not hide
      // the others.
      ADD_FAILURE() << c.what << " decoded";
    } catch (const ValueError& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("/cache/CME.ES"), std::string::npos) << c.what << ": " << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << c.what << ": " << text;
    }
  }
}

// ---- the pass against the simulator ---------------------------------------------------------

TEST_F(SubscriptionTest, FirstStartFetchesAndCachesSecondStartLoadsWithoutAsking) {
  start_sim(replayed_market());
  const std::vector<Security> securities{hk_stock(), us_stock()};
  std::vector<tws::ContractDetails> fetched;
  {
    auto gw = make(securities);
    const auto requests = recorded("reqContractDetails");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["contract"]["symbol"], "1157");
    EXPECT_EQ(requests[1]["contract"]["symbol"], "AAPL");
    for (const auto& s : securities) {
      const long id = *gw->contracts().request_id(s);
      EXPECT_EQ(gw->contracts().get_security_from_ib_contractdetails_reqid(id), s);
      EXPECT_EQ(console.matching(fmt("[", id, "]Obtained contract for ", s.code)).size(), 1u);
      const auto stored = gw->contracts().stored(s);
      ASSERT_TRUE(stored.has_value());
      fetched.push_back(*stored);
    }
    EXPECT_EQ(fetched[0].contract.conId, 57326449);
    EXPECT_EQ(fetched[1].contract.conId, 265598);
    EXPECT_FALSE(gw->contracts().get_security_from_ib_contractdetails_reqid(999999).has_value());
  }
  EXPECT_EQ(cache_files(), (std::set<std::string>{"HK.01157", "US.AAPL"}));
  EXPECT_EQ(decode_contract_details("HK.01157", read_file(cache_dir / "HK.01157"), "f"),
            fetched[0]);

  const auto asked = recorded("reqContractDetails").size();
  const auto obtained = console.matching("Obtained contract").size();
  auto again = make(securities);
  EXPECT_EQ(recorded("reqContractDetails").size(), asked) << "nothing asked on the second start";
  EXPECT_EQ(console.matching("Obtained contract").size(), obtained);
  for (std::size_t i = 0; i < securities.size(); ++i) {
    EXPECT_EQ(again->contracts().stored(securities[i]), fetched[i]);
    EXPECT_FALSE(again->contracts().request_id(securities[i]).has_value());
  }
  for (const auto& s : securities) {
    // The replayed day is 20:30 in New York: AAPL's stream is asked for, not waited on.
    const bool closed = s == us_stock();
    for (const char* step : {"market data", "hist bars", "realtime bars"}) {
      if (closed && std::string(step) == "realtime bars") {
        EXPECT_EQ(console.matching(fmt(s.code, ": market closed until 2026-12-22 04:00 US/Eastern"))
                      .size(),
                  2u);
        continue;
      }
      EXPECT_EQ(console.matching(fmt("]Subscribed ", step, " for ", s.code)).size(), 2u)
          << step << " " << s.code << ", on both starts";
    }
  }
  // Every request after the contract carries the contract TWS resolved.
  for (const char* msg : {"reqMktData", "reqHistoricalData", "reqRealTimeBars"}) {
    const auto sent = recorded(msg);
    ASSERT_EQ(sent.size(), 4u) << msg;
    EXPECT_EQ(sent[0]["contract"]["conId"], 57326449) << msg;
    EXPECT_EQ(sent[1]["contract"]["conId"], 265598) << msg;
  }
  const auto mkt = recorded("reqMktData");
  EXPECT_EQ(mkt[0]["genericTickList"], "");
  EXPECT_EQ(mkt[0]["snapshot"], false);
  EXPECT_EQ(mkt[0]["regulatorySnapshot"], false);
  const auto types = recorded("reqMarketDataType");
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0]["marketDataType"], 1);
}

TEST_F(SubscriptionTest, AnAnswerThatDiffersFromTheMappingStoresNothingAndRaises) {
  start_sim(replayed_market());
  struct Case {
    Security security;
    const char* answer;  // the scripted contract_details message
  };
  // The overrides each change one field of an otherwise right answer, so each of symbol, type,
  // exchange and currency must be compared on its own. The last case answers the March request
  // with a real contract of the same code, whose expiry of 20270618 does not fall in 202703.
  const Case cases[] = {
      {hk_stock(), R"({"contract_details": {"override": {"symbol": "1158"}}})"},
      {hk_stock(), R"({"contract_details": {"override": {"secType": "WAR"}}})"},
      {hk_stock(), R"({"contract_details": {"override": {"exchange": "SMART"}}})"},
      {hk_stock(), R"({"contract_details": {"override": {"currency": "USD"}}})"},
      {march_es(), R"({"contract_details": {"conId": 649180678}})"},  // the June future
  };
  for (const auto& c : cases) {
    // Four cases share the code HK.01157 and the console keeps the lines of earlier ones, so each
    // case is counted from where it began.
    const auto obtained = console.matching("Obtained contract for " + c.security.code).size();
    sim->clear_rules();
    // With "answer" false the simulator's own reply is held back, so the altered contract is the
    // only one. The end message is still sent: without it the request would stay open and end in a
    // TimeoutError instead of the ConnectionError expected here.
    sim->add_rule(rule(fmt(R"({"on": "reqContractDetails", "answer": false, "send": [)", c.answer,
                           R"(, {"contract_details_end": {}}]})")
                           .c_str()));
    try {
      make({c.security});
      ADD_FAILURE() << c.answer;
    } catch (const ConnectionError& e) {
      EXPECT_STREQ(e.what(), kBlocked) << c.answer;
    }
    // The line is printed although the contract was rejected: it marks that the request was
    // answered, not that the answer was accepted.
    EXPECT_EQ(console.matching("Obtained contract for " + c.security.code).size(), obtained + 1)
        << c.answer;
    // A rejected contract must not reach the disk, where the next start would load it without
    // asking. An empty directory also makes the next case with the same code ask again.
    EXPECT_TRUE(cache_files().empty()) << c.answer;
  }
  EXPECT_TRUE(recorded("reqMktData").empty()) << "the pass ended before market data";
}

TEST_F(SubscriptionTest, FuturesSharingACodeKeepAFileEachAndOldFilesStayReadable) {
  start_sim(replayed_market());
  const Security june = velkor_trader::Futures("CME.ES", Exchange::CME, "20270618");
  tws::ContractDetails march_details;
  {
    auto gw = make({march_es(), june});
    EXPECT_EQ(gw->get_ib_contract_from_security(march_es()).conId, 637533641)
        << "TWS answers the month 202703 with the date 20270319";
    EXPECT_EQ(gw->get_ib_contract_from_security(june).conId, 649180678);
    march_details = *gw->contracts().stored(march_es());
  }
  EXPECT_EQ(recorded("reqContractDetails").size(), 2u);
  EXPECT_EQ(cache_files(), (std::set<std::string>{"CME.ES@202703", "CME.ES@20270618"}));
  // Each start after the first loads both, whichever it starts with.
  for (const auto& securities : {std::vector<Security>{march_es(), june},
                                 std::vector<Security>{june}, std::vector<Security>{march_es()}}) {
    auto gw = make(securities);
    for (const auto& s : securities) {
      EXPECT_EQ(gw->get_ib_contract_from_security(s).conId, s == june ? 649180678 : 637533641);
    }
  }
  EXPECT_EQ(recorded("reqContractDetails").size(), 2u) << "nothing fetched again";
  EXPECT_TRUE(console.matching("Cached contract details of").empty());

  // A file of the code alone, as earlier caches wrote it, still serves the future it holds;
  // the other expiry is fetched into a file of its own and the old file stays as it was.
  std::filesystem::remove_all(cache_dir);
  store_contract_details(cache_dir, "CME.ES", march_details);
  const std::string old_file = read_file(cache_dir / "CME.ES");
  auto gw = make({march_es(), june});
  EXPECT_EQ(gw->get_ib_contract_from_security(march_es()).conId, 637533641);
  EXPECT_EQ(gw->get_ib_contract_from_security(june).conId, 649180678);
  const auto asked = recorded("reqContractDetails");
  ASSERT_EQ(asked.size(), 3u) << "June only";
  EXPECT_EQ(asked.back()["contract"]["lastTradeDateOrContractMonth"], "20270618");
  EXPECT_EQ(console
                .matching("Cached contract details of CME.ES are those of ESH7 (conId "
                          "637533641), not of Futures(")
                .size(),
            1u);
  EXPECT_EQ(cache_files(), (std::set<std::string>{"CME.ES", "CME.ES@20270618"}));
  EXPECT_EQ(read_file(cache_dir / "CME.ES"), old_file);
}

TEST_F(SubscriptionTest, OfTwoAnswersTheFirstMatchingIsKept) {
  start_sim(replayed_market());
  // The rule does not set "answer" to false, so the simulator's own contract comes first and this
  // one after it. The changed conId and longName are not compared with the mapping, so both
  // contracts match and the order alone decides.
  sim->add_rule(rule(R"({"on": "reqContractDetails", "send": [
      {"contract_details": {"override": {"conId": 111, "longName": "second"}}}]})"));
  auto gw = make({hk_stock()});
  EXPECT_EQ(gw->get_ib_contract_from_security(hk_stock()).conId, 57326449);
  EXPECT_EQ(
      decode_contract_details("HK.01157", read_file(cache_dir / "HK.01157"), "f").contract.conId,
      57326449);
}

// The waits here are a minute long: each case that returns at all was ended by TWS's report.
TEST_F(SubscriptionTest, ARefusalEndsTheWaitItAnswersAtOnceWithTwsReason) {
  start_sim(replayed_market());
  struct Case {
    const char* on;  // the refused request
    int code;
    const char* message;
    const char* step;  // the warning's words for the step
  };
  const Case cases[] = {
      {"reqMktData", 354, "Requested market data is not subscribed", "market data"},
      {"reqMktData", 10089, "Requested market data requires additional subscription for API",
       "market data"},
      {"reqMktData", 10090, "Part of requested market data is not subscribed", "market data"},
      {"reqMktData", 10168,
       "Requested market data is not subscribed. Delayed market data is not "
       "enabled",
       "market data"},
      {"reqHistoricalData", 162,
       "Historical Market Data Service error message:No market data "
       "permissions",
       "hist bars"},
      {"reqHistoricalData", 321, "Error validating request.-'bW' : cause - Invalid bar size",
       "hist bars"},
      {"reqHistoricalData", 366, "No historical data query found for ticker id", "hist bars"},
      {"reqRealTimeBars", 420, "Invalid Real-time Query:No market data permissions",
       "realtime bars"},
      {"reqRealTimeBars", 10225, "Bust event occurred, current subscription is deactivated",
       "realtime bars"},
  };
  for (const auto& c : cases) {
    sim->clear_rules();
    sim->add_rule(rule(fmt(R"({"on": ")", c.on, R"(", "answer": false, "send": [{"error": )",
                           R"({"code": )", c.code, R"(, "message": ")", c.message, R"("}}]})")
                           .c_str()));
    const auto lines = console.lines().size();
    auto gw = make({hk_stock()}, {}, setup_with(&Timeouts::ib_wait, 60s));
    const std::string step = c.step;
    // The refused request's id, as it went out.
    const long id = recorded(c.on).back()["reqId"].get<long>();
    if (step != "hist bars") {
      // Ended at TWS, a stream keeps no id: nothing asks it again or cancels it.
      auto locked = gw->bars().locked();
      EXPECT_FALSE(gw->market_data().request_id(hk_stock()).has_value() &&
                   locked->ib_bars_reqid.at(locked->bar_interval, hk_stock()).has_value());
    }
    const auto all = console.lines();
    const std::vector<std::string> these(all.begin() + static_cast<long>(lines), all.end());
    const auto count = [&](const std::string& part) {
      return std::count_if(these.begin(), these.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    EXPECT_EQ(count(fmt("[", id, "]WARNING: TWS refused ", step, " for HK.01157 (error ", c.code,
                        ": ", c.message, ")")),
              1)
        << c.code;
    EXPECT_EQ(count(fmt("reqId:", id, " ErrorTime:")), 1) << "the error line as ever, " << c.code;
    EXPECT_EQ(
        count(fmt(" ErrorCode:", c.code, " ErrorMsg:", c.message, " advancedOrderRejectJson:")), 1)
        << c.code;
    for (const char* other : {"market data", "hist bars", "realtime bars"}) {
      if (other == step) continue;
      EXPECT_EQ(count(fmt("]Subscribed ", other, " for HK.01157")), 1)
          << "the pass goes on past " << c.code;
    }
    EXPECT_TRUE(std::none_of(these.begin(), these.end(), [](const std::string& l) {
      return l.find("Timed out") != std::string::npos;
    })) << c.code;
  }

  // A refused contract is fatal as its time-out is: the same kind, TWS's reason in its text.
  std::filesystem::remove_all(cache_dir);
  for (const bool scripted : {true, false}) {
    sim->clear_rules();
    if (scripted) {
      sim->add_rule(rule(R"({"on": "reqContractDetails", "answer": false, "send": [{"error":
          {"code": 200, "message": "No security definition has been found for the request"}}]})"));
    }
    // Unscripted, the simulator itself answers an unknown stock with error 200.
    const Security security =
        scripted ? hk_stock() : velkor_trader::Stock("HK.09999", Exchange::SEHK);
    try {
      make({security}, {}, setup_with(&Timeouts::ib_wait, 60s));
      ADD_FAILURE() << "constructed with a refused contract";
    } catch (const TimeoutError& e) {
      EXPECT_EQ(std::string(e.what()),
                fmt("TWS refused contract details: ", security.code,
                    " (error 200: No security definition has been found for the request)"));
    }
  }

  // History asked for later is refused the same way, and fatally as its time-out is.
  sim->clear_rules();
  auto gw = make({hk_stock()}, {}, setup_with(&Timeouts::ib_wait, 60s));
  sim->add_rule(rule(R"({"on": "reqHistoricalData", "answer": false, "send": [{"error":
      {"code": 162, "message": "Historical Market Data Service error message:No market data permissions for SEHK STK"}}]})"));
  try {
    gw->req_historical_bars(hk_stock(), 10, "1Min", velkor_trader::now_local());
    ADD_FAILURE() << "history from a refused request";
  } catch (const TimeoutError& e) {
    EXPECT_EQ(std::string(e.what()),
              "TWS refused hist bars: HK.01157 freq=1Min (error 162: Historical Market Data "
              "Service error message:No market data permissions for SEHK STK)");
  }
}

// TWS answers a window without a bar (a closed market, an instrument listed after it) with
// 162 "HMDS query returned no data": the download is complete and empty, at start-up and on
// demand, and nothing warns; the next download that has bars fills the sequence again.
TEST_F(SubscriptionTest, HistoryWithoutABarIsAnEmptyDownloadNotARefusal) {
  auto scenario = replayed_market();
  scenario.instruments = Json::parse(R"([{"con_id": 57326449, "history_start": "20991231"}])");
  start_sim(scenario);
  auto gw = make({hk_stock()}, {}, setup_with(&Timeouts::ib_wait, 60s));
  const auto pass_id = gw->bars().history_id("1Min", hk_stock());
  ASSERT_TRUE(pass_id.has_value());
  EXPECT_EQ(console.matching(fmt("[", *pass_id, "]Subscribed hist bars for HK.01157")).size(), 1u);
  EXPECT_TRUE(console.matching("WARNING").empty());
  const auto now = velkor_trader::now_local();
  EXPECT_TRUE(gw->req_historical_bars(hk_stock(), 30, "1Min", now).empty());
  EXPECT_TRUE(
      gw->req_historical_bars(hk_stock(), 5, "1Day", now, std::vector<TradingSession>{}).empty());
  // The simulator did answer 162 "no data" to each of the three.
  for (const auto& m : recorded("reqHistoricalData")) {
    EXPECT_TRUE(gw->refusal_of(m["reqId"]) == std::nullopt) << m.dump();
  }
  EXPECT_EQ(recorded("reqHistoricalData").size(), 3u);
  gw.reset();
}

TEST_F(SubscriptionTest, WarningsThatLeaveTheRequestAliveEndNoWait) {
  start_sim(replayed_market());
  // Each notice comes before the answer it does not replace.
  struct Case {
    const char* on;
    int code;
    const char* message;
    const char* step;
  };
  const Case cases[] = {
      {"reqMktData", 10167,
       "Requested market data is not subscribed. Displaying delayed market "
       "data.",
       "market data"},
      {"reqHistoricalData", 2106, "HMDS data farm connection is OK:hkhmds", "hist bars"},
      {"reqRealTimeBars", 2104, "Market data farm connection is OK:hfarm", "realtime bars"},
  };
  for (const auto& c : cases) {
    sim->clear_rules();
    sim->add_rule(rule(fmt(R"({"on": ")", c.on, R"(", "before": [{"error": )", R"({"code": )",
                           c.code, R"(, "message": ")", c.message, R"("}}]})")
                           .c_str()));
    const auto subscribed = console.matching(fmt("]Subscribed ", c.step, " for HK.01157")).size();
    auto gw = make({hk_stock()});
    // The scripted notice carries the request's id; a connect's own farm notices carry -1.
    const auto notices = console.matching(fmt("ErrorCode:", c.code, " ErrorMsg:", c.message));
    EXPECT_EQ(std::count_if(notices.begin(), notices.end(),
                            [](const std::string& l) { return l.find("reqId:-1 ") == l.npos; }),
              1)
        << c.code;
    EXPECT_EQ(console.matching(fmt("]Subscribed ", c.step, " for HK.01157")).size(), subscribed + 1)
        << c.code;
  }
  EXPECT_TRUE(console.matching("refused").empty());
  EXPECT_TRUE(console.matching("Timed out").empty());
}

TEST_F(SubscriptionTest, AnUnansweredContractRequestEndsByItsTimeOut) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "reqContractDetails", "answer": false})"));
  try {
    make({us_stock()}, {}, setup_with(&Timeouts::ib_wait, 200ms));
    FAIL() << "constructed without contract details";
  } catch (const TimeoutError& e) {
    EXPECT_STREQ(e.what(), "Timed out waiting for contract details: US.AAPL");
  }
}

// Contract details are the first step for every security: one refused fails the pass before
// any stream is asked for, and the answers that came keep their cache files.
TEST_F(SubscriptionTest, AFailedPassKeepsTheFilesWrittenAndAsksForNoStream) {
  start_sim(replayed_market());
  const Security unknown = velkor_trader::Stock("HK.09999", Exchange::SEHK);
  EXPECT_THROW(make({hk_stock(), unknown}), TimeoutError);
  EXPECT_EQ(console.matching("ErrorCode:200").size(), 1u);
  EXPECT_EQ(cache_files(), std::set<std::string>{"HK.01157"}) << "files written stay";
  // Both contracts were asked for before the refusal ended the pass; the one that was answered is
  // on disk, so a corrected start need not ask for it again.
  EXPECT_EQ(recorded("reqContractDetails").size(), 2u);
  for (const char* stream : {"reqMktData", "reqHistoricalData", "reqRealTimeBars"}) {
    EXPECT_TRUE(recorded(stream).empty()) << stream;
  }
}

TEST_F(SubscriptionTest, ClosedMarketWarnsAndThePassCompletes) {
  start_sim(replayed_market());
  for (const char* on : {"reqMktData", "reqHistoricalData", "reqRealTimeBars"}) {
    sim->add_rule(rule(fmt(R"({"on": ")", on, R"(", "answer": false})").c_str()));
  }
  auto gw = make({hk_stock(), us_stock()}, {}, setup_with(&Timeouts::ib_wait, 150ms));
  for (const auto& s : {hk_stock(), us_stock()}) {
    const long mkt = *gw->market_data().request_id(s);
    EXPECT_EQ(console
                  .matching(fmt("[", mkt, "]WARNING: Timed out waiting for market data for ",
                                s.code, " (market closed or no subscription?)"))
                  .size(),
              1u);
    EXPECT_EQ(console
                  .matching(fmt("WARNING: Timed out waiting for hist bars for ", s.code,
                                " (HMDS blocked / competing session / no subscription?)"))
                  .size(),
              1u);
    // AAPL's market is closed at 20:30 in New York: its stream is not waited on.
    EXPECT_EQ(console
                  .matching(fmt("WARNING: Timed out waiting for realtime bars for ", s.code,
                                " (market may be closed)"))
                  .size(),
              s == us_stock() ? 0u : 1u);
  }
  EXPECT_TRUE(console.matching("]Subscribed").empty());
  EXPECT_EQ(recorded("reqRealTimeBars").size(), 2u) << "both securities reached the last step";
}

// The pass reads each market's sessions from its contract details: a closed market's
// stream is asked for and not waited on, and the market-data step ends at its first tick,
// the close included. The waits are a minute long: a pass that waited would fail here.
TEST_F(SubscriptionTest, AClosedMarketIsNotWaitedOnAndSaysWhenItOpens) {
  struct Case {
    const char* when;
    std::int64_t start;     // the simulator's clock, epoch seconds
    const char* hk_closed;  // the line for HK.01157, or empty when open
    const char* us_closed;  // likewise for US.AAPL
  };
  const Case cases[] = {
      {"Sunday 10:00 HKT", 1798941600,
       "HK.01157: market closed until 2027-01-04 09:30 Asia/Hong_Kong; realtime bars start then",
       "US.AAPL: market closed until 2027-01-04 04:00 US/Eastern; realtime bars start then"},
      {"Monday lunch 12:30 HKT", 1799028000 + 9000,
       "HK.01157: market closed until 2027-01-04 13:00 Asia/Hong_Kong; realtime bars start then",
       "US.AAPL: market closed until 2027-01-04 04:00 US/Eastern; realtime bars start then"},
      {"Monday 10:00 HKT", 1799028000, "",
       "US.AAPL: market closed until 2027-01-04 04:00 US/Eastern; realtime bars start then"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    auto scenario = replayed_market();
    scenario.replay_start = c.start;
    scenario.exchange_rules = true;
    start_sim(scenario);
    // What TWS sends for a closed market: the last session's figures, here the close alone.
    sim->add_rule(rule(R"({"on": "reqMktData", "answer": false,
                           "send": [{"tick_price": {"field": 9, "price": 6.5}}]})"));
    std::filesystem::remove_all(cache_dir);
    const auto lines = console.lines().size();
    auto gw = make({hk_stock(), us_stock()}, {}, setup_with(&Timeouts::ib_wait, 60s));
    const auto all = console.lines();
    const std::vector<std::string> these(all.begin() + static_cast<long>(lines), all.end());
    const auto count = [&](const std::string& part) {
      return std::count_if(these.begin(), these.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    for (const char* line : {c.hk_closed, c.us_closed}) {
      if (*line) {
        EXPECT_EQ(count(line), 1) << line;
      }
    }
    EXPECT_EQ(count("Subscribed realtime bars for HK.01157"), *c.hk_closed ? 0 : 1);
    EXPECT_EQ(count("Subscribed realtime bars for US.AAPL"), 0);
    EXPECT_EQ(count("WARNING"), 0);
    for (const char* code : {"HK.01157", "US.AAPL"}) {
      EXPECT_EQ(count(fmt("]Subscribed market data for ", code)), 1) << "ended by the close";
    }
    EXPECT_EQ(recorded("reqRealTimeBars").size(), 2u) << "the streams are asked for";
    gw.reset();
  }
}

// A reset in the middle of the start-up pass: with reconnect on the pass rides it out and
// completes on the new connection; without, the error says the link was lost while subscribing.
TEST_F(SubscriptionTest, AResetDuringThePassIsRiddenOutWithReconnectOn) {
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "reconnect on" : "reconnect off");
    start_sim(replayed_market());
    // The first history request's connection drops before any answer.
    sim->add_rule(
        rule(R"({"on": "reqHistoricalData", "answer": false, "drop": true, "times": 1})"));
    std::filesystem::remove_all(cache_dir);
    auto setup = setup_with(&Timeouts::ib_wait, 5s);
    setup.ib->set("reconnect", reconnect);
    setup.timeouts.reconnect_backoff = {50ms};
    if (reconnect) {
      auto gw = make({hk_stock()}, {}, setup);
      EXPECT_FALSE(console.matching("Reconnected to TWS at").empty());
      EXPECT_EQ(console.matching("]Subscribed hist bars for HK.01157").size(), 1u);
      EXPECT_EQ(console.matching("]Subscribed market data for HK.01157").size(), 1u);
      EXPECT_TRUE(gw->api->isConnected());
      EXPECT_TRUE(eventually([&] { return gw->get_quote(hk_stock()).has_value(); }));
    } else {
      try {
        make({hk_stock()}, {}, setup);
        ADD_FAILURE() << "constructed without a connection";
      } catch (const velkor_trader::ConnectionError& e) {
        EXPECT_NE(std::string(e.what()).find("TWS connection lost while subscribing 1 securities"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

// A closed market's stream is asked for and not waited on; TWS refusing it (354) is still a
// line naming the security, not TWS's bare line alone.
TEST_F(SubscriptionTest, ARefusalOfAClosedMarketsStreamNamesTheSecurity) {
  auto scenario = replayed_market();
  scenario.replay_start = 1798941600;  // Sunday 10:00 HKT
  scenario.exchange_rules = true;
  start_sim(scenario);
  sim->add_rule(rule(R"({"on": "reqMktData", "answer": false,
                         "send": [{"tick_price": {"field": 9, "price": 6.5}}]})"));
  sim->add_rule(rule(R"({"on": "reqRealTimeBars", "answer": false,
      "send": [{"error": {"code": 354, "message": "Requested market data is not subscribed."}}]})"));
  std::filesystem::remove_all(cache_dir);
  auto gw = make({hk_stock()}, {}, setup_with(&Timeouts::ib_wait, 60s));
  EXPECT_EQ(console
                .matching("]WARNING: TWS refused realtime bars for HK.01157 (error 354: "
                          "Requested market data is not subscribed.)")
                .size(),
            1u);
  auto locked = gw->bars().locked();
  EXPECT_FALSE(locked->ib_bars_reqid.at(locked->bar_interval, hk_stock()).has_value())
      << "a refused stream keeps no id";
}

// The host asked to stop (SIGINT) while the pass waits on a slow history: construction ends
// within a blink instead of after the wait (a minute here), saying why.
TEST_F(SubscriptionTest, AStopDuringThePassCutsConstructionShort) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "reqHistoricalData", "answer": false})"));
  std::atomic<bool> stop{false};
  auto setup = setup_with(&Timeouts::ib_wait, 60s);
  setup.stop = [&] { return stop.load(); };
  std::thread host([&] {
    if (sim->wait_recorded("reqHistoricalData", 1, 10s)) stop = true;
  });
  expect_cut_short_by_stop(setup);
  host.join();
  EXPECT_TRUE(stop);
  EXPECT_EQ(recorded("reqHistoricalData").size(), 1u);
  EXPECT_TRUE(recorded("reqRealTimeBars").empty()) << "no later step started";
}

// The host asked to stop while the pass rides out a reset: the backoff (a minute here) is
// cut short, no reconnection is attempted, and construction says why it ended.
TEST_F(SubscriptionTest, AStopWhileThePassRidesOutAResetEndsTheBackoff) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "reqHistoricalData", "answer": false, "drop": true, "times": 1})"));
  std::atomic<bool> stop{false};
  auto setup = setup_with(&Timeouts::ib_wait, 120s);
  setup.ib->set("reconnect", true);
  setup.timeouts.reconnect_backoff = {60s};
  setup.stop = [&] { return stop.load(); };
  std::thread host([&] {
    if (eventually([&] { return !console.matching("TWS connection lost at").empty(); }, 10s)) {
      stop = true;
    }
  });
  expect_cut_short_by_stop(setup);
  host.join();
  EXPECT_TRUE(stop);
  EXPECT_TRUE(console.matching("Reconnecting to TWS at").empty()) << "the backoff ran out";
}

TEST_F(SubscriptionTest, CloseCancelsEachOpenRequestWithTheCallOfItsKind) {
  start_sim(replayed_market());
  // The Hong Kong history never ends, so that request is still open at close.
  sim->add_rule(rule(
      R"({"on": "reqHistoricalData", "match": {"contract": {"symbol": "1157"}}, "answer": false})"));
  auto gw = make({hk_stock(), us_stock()}, {}, setup_with(&Timeouts::ib_wait, 1s));
  const long hk_mkt = *gw->market_data().request_id(hk_stock());
  const long us_mkt = *gw->market_data().request_id(us_stock());
  // The Hong Kong history's id as it was sent: one that timed out has left its table.
  long hk_hist = -1;
  for (const auto& m : recorded("reqHistoricalData")) {
    if (m["contract"]["symbol"] == "1157") hk_hist = m.value("reqId", -1L);
  }
  std::vector<long> realtime;
  {
    auto locked = gw->bars().locked();
    for (const auto& s : {hk_stock(), us_stock()}) {
      realtime.push_back(*locked->ib_bars_reqid.at(locked->bar_interval, s));
    }
  }
  gw->close();
  // The second security's realtime cancel is the last message close sends.
  ASSERT_TRUE(sim->wait_recorded("cancelRealTimeBars", 2, 2s));
  EXPECT_EQ(recorded_for("cancelMktData", hk_mkt).size(), 1u);
  EXPECT_EQ(recorded_for("cancelMktData", us_mkt).size(), 1u);
  EXPECT_EQ(recorded("cancelMktData").size(), 2u);
  for (long id : realtime) EXPECT_EQ(recorded_for("cancelRealTimeBars", id).size(), 1u);
  EXPECT_EQ(recorded("cancelRealTimeBars").size(), 2u);
  const auto hist = recorded("cancelHistoricalData");
  ASSERT_EQ(hist.size(), 1u) << "the finished history is not cancelled";
  EXPECT_EQ(hist[0]["reqId"], hk_hist);
  EXPECT_TRUE(gw->market_data().request_id(hk_stock()).has_value()) << "tables keep their values";
}

TEST_F(SubscriptionTest, WithoutAMarketDataIdNothingIsCancelled) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "reqContractDetails", "answer": false})"));
  EXPECT_THROW(make({hk_stock()}, {}, setup_with(&Timeouts::ib_wait, 100ms)),
               TimeoutError);  // closes on failure
  EXPECT_TRUE(recorded("cancelMktData").empty());
  EXPECT_TRUE(recorded("cancelRealTimeBars").empty());
  EXPECT_TRUE(recorded("cancelHistoricalData").empty());
}

// Each reverse lookup reads its own table: the id of another kind, or of none, is absent.
TEST_F(SubscriptionTest, TheGatewayFindsTheSecurityAndLabelOfEachRequestId) {
  start_sim(replayed_market());
  auto gw = make({hk_stock(), us_stock()}, {}, setup_with(&Timeouts::ib_wait, 60s));
  const std::string label = gw->bars().bar_interval();
  for (const auto& s : {hk_stock(), us_stock()}) {
    const long details = *gw->contracts().request_id(s);
    const long mkt = *gw->market_data().request_id(s);
    const long stream = *gw->bars().stream_id(label, s);
    const long hist = *gw->bars().history_id(label, s);
    EXPECT_EQ(gw->get_security_from_ib_contractdetails_reqid(details), s);
    EXPECT_EQ(gw->get_security_from_ib_quotes_reqid(mkt), s);
    EXPECT_EQ(gw->market_data().orderbook_request_id(s), mkt) << "one request serves both";
    EXPECT_EQ(gw->get_security_from_ib_bars_reqid(stream), s);
    EXPECT_EQ(gw->get_bar_interval_from_ib_bars_reqid(stream), label);
    EXPECT_EQ(gw->get_security_from_ib_hist_bars_reqid(hist), s);
    EXPECT_EQ(gw->get_bar_interval_from_ib_hist_bars_reqid(hist), label);
    EXPECT_FALSE(gw->get_security_from_ib_contractdetails_reqid(mkt).has_value());
    EXPECT_FALSE(gw->get_security_from_ib_quotes_reqid(stream).has_value());
    EXPECT_FALSE(gw->get_security_from_ib_bars_reqid(hist).has_value());
    EXPECT_FALSE(gw->get_bar_interval_from_ib_hist_bars_reqid(stream).has_value());
  }
  for (const long unknown : {0L, 999999L}) {
    EXPECT_FALSE(gw->get_security_from_ib_contractdetails_reqid(unknown).has_value());
    EXPECT_FALSE(gw->get_security_from_ib_quotes_reqid(unknown).has_value());
    EXPECT_FALSE(gw->get_security_from_ib_bars_reqid(unknown).has_value());
    EXPECT_FALSE(gw->get_bar_interval_from_ib_bars_reqid(unknown).has_value());
    EXPECT_FALSE(gw->get_security_from_ib_hist_bars_reqid(unknown).has_value());
    EXPECT_FALSE(gw->get_bar_interval_from_ib_hist_bars_reqid(unknown).has_value());
  }
  // A stream the gateway forgets leaves both market-data tables together.
  EXPECT_TRUE(gw->market_data().forget(hk_stock()));
  EXPECT_FALSE(gw->market_data().orderbook_request_id(hk_stock()).has_value());
}

TEST_F(SubscriptionTest, GetSecurityGivesTheFirstWithTheCode) {
  start_sim(replayed_market());
  // The code's file written first: within one pass the file serves a second security of
  // the code only if the first's answer came before its turn, which is the machine's timing.
  make({hk_stock()}).reset();
  const auto asked = recorded("reqContractDetails").size();
  const Security other_quote = velkor_trader::Stock("HK.01157", Exchange::SEHK, "HKD");
  auto gw = make({us_stock(), hk_stock(), other_quote});
  EXPECT_EQ(gw->get_security("HK.01157"), hk_stock());
  EXPECT_EQ(gw->get_security("US.AAPL"), us_stock());
  EXPECT_FALSE(gw->get_security("HK.00700").has_value());
  EXPECT_FALSE(gw->get_security("").has_value());
  EXPECT_EQ(recorded("reqContractDetails").size() - asked, 1u)
      << "the shared code's file served both securities of the code";
}

TEST_F(SubscriptionTest, ARepeatedSecurityIsSubscribedOnce) {
  start_sim(replayed_market());
  auto gw = make({hk_stock(), hk_stock()});
  EXPECT_EQ(recorded("reqMktData").size(), 1u);
  EXPECT_EQ(recorded("reqRealTimeBars").size(), 1u);
}

TEST_F(SubscriptionTest, SubscribingAgainCancelsTheEarlierRealtimeStream) {
  start_sim(replayed_market());  // a 5-second bar every 83 ms
  auto gw = make({hk_stock()});
  const auto stream = [&] { return *gw->bars().stream_id(gw->bars().bar_interval(), hk_stock()); };
  const long first = stream();
  gw->subscribe();
  const long second = stream();
  ASSERT_NE(first, second);
  ASSERT_TRUE(sim->wait_recorded("cancelRealTimeBars", 1, 2s));
  EXPECT_EQ(recorded_for("cancelRealTimeBars", first).size(), 1u);
  EXPECT_TRUE(recorded_for("cancelRealTimeBars", second).empty());
  // Bars of the new stream go on; none of the old one raises an error meanwhile.
  Event& closed = gw->bars().bar_closed(gw->bars().bar_interval(), hk_stock());
  for (int i = 0; i < 2; ++i) {
    closed.clear();
    ASSERT_TRUE(closed.wait(5s));
  }
  // A bar of the old stream that was already on its way is dropped quietly, while an id
  // that never was a stream is reported.
  EXPECT_NO_THROW(gw->on_realtime_bar(first, 1797903000, 1, 1, 1, 1, {}));
  EXPECT_TRUE(console.matching("realtimeBar for a request id").empty());
  EXPECT_NO_THROW(gw->on_realtime_bar(second + 1000, 1797903000, 1, 1, 1, 1, {}));
  EXPECT_TRUE(console.wait_for(fmt("[", second + 1000, "]realtimeBar for a request id")));
  gw->close();
  EXPECT_EQ(recorded_for("cancelRealTimeBars", first).size(), 1u) << "cancelled once";
}

// ---- cache files on disk ---------------------------------------------------------------------

TEST_F(SubscriptionTest, HostileCodesStayInsideTheCacheDirectory) {
  start_sim(replayed_market());
  // Maps to the simulator's 1157 (the part after the point is the ticker), so it is
  // fetched and cached; written plainly it would be an absolute path.
  // (/tmp rather than the work directory, whose name may hold points of its own.)
  const std::filesystem::path outside = fmt("/tmp/brokerlink-escape-", ::getpid(), ".01157");
  // The process id in the name keeps test runs on the same machine from finding each other's file.
  const Security absolute = velkor_trader::Stock(outside.string(), Exchange::SEHK);
  auto gw = make({absolute});
  EXPECT_FALSE(std::filesystem::exists(outside));
  ASSERT_EQ(cache_files(), std::set<std::string>{cache_file_name(outside.string())});
  // Ends the first gateway before another is built on the same simulator and cache directory.
  gw.reset();

  // A file planted above the cache directory is not read for a code that climbs there:
  // the code has no mapping, so the pass fails in the mapping instead of loading it.
  write_file(cache_dir / ".." / "planted",
             encode_contract_details("../planted", tws::ContractDetails{}));
  const Security climbing = velkor_trader::Stock("../planted", Exchange::SEHK);
  EXPECT_THROW(make({climbing}), ValueError);
  EXPECT_FALSE(std::filesystem::exists(cache_dir / "..%2Fplanted"));
}

TEST_F(SubscriptionTest, ADamagedFileFailsThePassNamingItAndAsksNothing) {
  start_sim(replayed_market());
  // A complete start whose only purpose is to leave a valid cache file; the gateway is gone before
  // the file is cut short.
  make({hk_stock()}).reset();
  const auto file = cache_dir / "HK.01157";
  auto bytes = read_file(file);
  write_file(file, bytes.substr(0, bytes.size() / 2));
  const auto asked = recorded("reqContractDetails").size();
  try {
    make({hk_stock()});
    FAIL() << "started from half a file";
  } catch (const ValueError& e) {
    EXPECT_NE(std::string(e.what()).find(file.string()), std::string::npos) << e.what();
  }
  // A damaged file is an error and not a cache miss: the gateway does not quietly fetch the
  // contract again. The file has to be removed before a start can succeed.
  EXPECT_EQ(recorded("reqContractDetails").size(), asked);
}

TEST_F(SubscriptionTest, AFileIsWrittenWholeUnderATemporaryNameLeavingNothingElse) {
  const auto d = rich_details();
  store_contract_details(cache_dir, "CME.ES", d);
  // The second write meets an existing file, which must be replaced without an error and without a
  // second name staying behind.
  store_contract_details(cache_dir, "CME.ES", d);  // overwrites
  EXPECT_EQ(cache_files(), std::set<std::string>{"CME.ES"});
  EXPECT_EQ(load_contract_details(cache_dir, "CME.ES"), d);
  EXPECT_FALSE(load_contract_details(cache_dir, "CME.NQ").has_value()) << "no file: not cached";
  // A temporary left by a crash is never taken for a cache file.
  write_file(cache_dir / "CME.NQ~123-0", encode_contract_details("CME.NQ", d).substr(0, 10));
  // The leftover's name holds a "~", which the encoding of codes turns into "%7E", so no code can
  // ever map to it.
  EXPECT_FALSE(load_contract_details(cache_dir, "CME.NQ").has_value());
  std::filesystem::create_directories(cache_dir / "HK.00700");
  // Something that exists under the name but cannot be read as a file is reported, while a name
  // that does not exist simply counts as not cached.
  EXPECT_THROW(load_contract_details(cache_dir, "HK.00700"), ValueError) << "not a file";
}

}  // namespace
}  // namespace brokerlink::testing
