// Reference-data requests over loopback with a raw client: each is answered with the message
// TWS sends and the id it was asked with, and a request the simulator does not serve is
// refused with its id and its name (never left unanswered).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "sim/server.h"
#include "sim/tests/contracts.h"
#include "sim/tests/raw_client.h"
#include "tws/protocol/message_ids.h"

namespace twssim {
namespace {

using testing::contract;
using testing::Frame;
using testing::RawClient;
using tws::IN;
using tws::OUT;

// Runs a live simulator server and checks its replies: a request goes out as a typed message, and
// the frame that comes back is decoded and compared field by field. The fixture gives a test its
// own started server and one connected client. The tests send through that client and mostly
// collect replies through answer(), which also turns error frames met on the way into failures.
// Where a refusal is the expected result, the test reads the error frames itself.
class ReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    server = std::make_unique<Server>(std::move(options));
    server->start();
    // The port is asked for after start(), so the server is already running when the client learns
    // where to connect.
    client = std::make_unique<RawClient>(server->port());
    client->connect(1);
  }
  // The first answer of `msg_id` (an error of the request's id stops the wait too).
  Frame answer(int msg_id) {
    std::vector<Frame> skipped;
    // Frames passed over before the wanted one land in skipped, so an error among them is reported
    // rather than lost. ADD_FAILURE does not leave the function, so the awaited frame is still
    // returned.
    auto f = client->next_of(msg_id, std::chrono::seconds(5), &skipped);
    for (const auto& s : skipped)
      if (s.msg_id == IN::ERR_MSG)
        ADD_FAILURE() << "error " << s.as<tf::ErrorMessage>().errorCode << ": "
                      << s.as<tf::ErrorMessage>().errorString;
    if (!f) {
      // ASSERT macros need a void function, so a time-out is recorded with ADD_FAILURE and an
      // empty frame is handed back.
      ADD_FAILURE() << "no message " << msg_id;
      return {};
    }
    return *f;
  }
  // Declared before the client and so destroyed after it: the client goes away while the server
  // object still exists.
  std::unique_ptr<Server> server;
  std::unique_ptr<RawClient> client;
};

TEST_F(ReferenceTest, HeadTimestampIsTheFirstSessionOfTheInstrumentsHistory) {
  struct Row {
    const char* what;
    tws::Contract contract;
    int use_rth;
    int format_date;
    const char* expected;
  };
  // Expected values are in UTC. New York is five hours behind in January, so 09:30 becomes 14:30
  // and 04:00 becomes 09:00; Hong Kong is eight hours ahead, so 09:30 becomes 01:30. The epoch row
  // is the first row's instant: 946857600 for midnight of 3 January 2000 plus 52200 seconds for
  // 14:30 gives 946909800.
  const Row rows[] = {
      {"regular hours, text in UTC", contract("AAPL", "STK", "SMART", "USD"), 1, 1,
       "20000103-14:30:00"},
      {"all hours from 04:00 New York", contract("AAPL", "STK", "SMART", "USD"), 0, 1,
       "20000103-09:00:00"},
      {"epoch seconds", contract("AAPL", "STK", "SMART", "USD"), 1, 2, "946909800"},
      {"Hong Kong's 09:30", contract("1157", "STK", "SEHK", "HKD"), 1, 1, "20000103-01:30:00"},
  };
  int id = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tf::ReqHeadTimestamp q{.reqId = ++id,
                           .contract = row.contract,
                           .useRTH = row.use_rth,
                           .whatToShow = "TRADES",
                           .formatDate = row.format_date};
    client->send(OUT::REQ_HEAD_TIMESTAMP, q);
    const auto h = answer(IN::HEAD_TIMESTAMP).as<tf::HeadTimestamp>();
    EXPECT_EQ(h.reqId, id);
    EXPECT_EQ(h.headTimestamp, row.expected);
  }
  // Forex has no trades: the history service says so for the request.
  tf::ReqHeadTimestamp fx{.reqId = 50,
                          .contract = contract("EUR", "CASH", "IDEALPRO", "USD"),
                          .useRTH = 0,
                          .whatToShow = "TRADES",
                          .formatDate = 1};
  client->send(OUT::REQ_HEAD_TIMESTAMP, fx);
  const auto e = client->next_of(IN::ERR_MSG)->as<tf::ErrorMessage>();
  EXPECT_EQ(e.id, 50);
  EXPECT_EQ(e.errorCode, 162);
}

// A row's request: `m` sent as message `msg_id`.
template <class M>
std::function<void(RawClient&)> sends(int msg_id, M m) {
  // The message is captured by value because the row outlives the temporary it was built from, and
  // mutable lets send() take that copy as non-const. std::function hides the message type, so
  // requests of different types fit in one table.
  return [msg_id, m](RawClient& c) mutable { c.send(msg_id, m); };
}

TEST_F(ReferenceTest, EachReferenceRequestIsAnsweredWithItsId) {
  struct Row {
    const char* what;
    std::function<void(RawClient&)> send;
    int answer;
    std::function<void(const Frame&)> check;
  };
  const Row rows[] = {
      {"market rule of AAPL (26): one increment of its tick",
       sends(OUT::REQ_MARKET_RULE, tf::ReqMarketRule{.marketRuleId = 26}), IN::MARKET_RULE,
       [](const Frame& f) {
         const auto m = f.as<tf::MarketRule>();
         EXPECT_EQ(m.marketRuleId, 26);
         // A failed ASSERT returns from this lambda only: the index below is not reached on an
         // empty list, and the loop still goes on to the next row.
         ASSERT_EQ(m.increments.size(), 1u);
         EXPECT_EQ(m.increments[0].lowEdge, 0);
         EXPECT_EQ(m.increments[0].increment, 0.01);
       }},
      {"matching symbols by symbol",
       sends(OUT::REQ_MATCHING_SYMBOLS, tf::ReqMatchingSymbols{.reqId = 41, .pattern = "aap"}),
       IN::SYMBOL_SAMPLES,
       [](const Frame& f) {
         const auto m = f.as<tf::SymbolSamples>();
         EXPECT_EQ(m.reqId, 41);
         ASSERT_EQ(m.samples.size(), 1u);
         EXPECT_EQ(m.samples[0].conId, 265598);
         EXPECT_EQ(m.samples[0].primaryExchange, "NASDAQ");
         EXPECT_EQ(m.samples[0].description, "APPLE INC");
       }},
      {"option parameters: the end, no instrument has options",
       sends(OUT::REQ_SEC_DEF_OPT_PARAMS, tf::ReqSecDefOptParams{.reqId = 43,
                                                                 .underlyingSymbol = "AAPL",
                                                                 .futFopExchange = "",
                                                                 .underlyingSecType = "STK",
                                                                 .underlyingConId = 265598}),
       IN::SECURITY_DEFINITION_OPTION_PARAMETER_END,
       [](const Frame& f) { EXPECT_EQ(f.as<tf::ReqById>().reqId, 43); }},
      {"SMART components of the streams' BBO code",
       sends(OUT::REQ_SMART_COMPONENTS,
             tf::ReqSmartComponents{.reqId = 44, .bboExchange = "9c0001"}),
       IN::SMART_COMPONENTS,
       [](const Frame& f) {
         const auto m = f.as<tf::SmartComponents>();
         EXPECT_EQ(m.reqId, 44);
         ASSERT_FALSE(m.components.empty());
         EXPECT_EQ(m.components[1].exchange, "NASDAQ");
       }},
      {"user info", sends(OUT::REQ_USER_INFO, tf::ReqById{.reqId = 45}), IN::USER_INFO,
       [](const Frame& f) { EXPECT_EQ(f.as<tf::UserInfo>().reqId, 45); }},
      {"soft-dollar tiers: none", sends(OUT::REQ_SOFT_DOLLAR_TIERS, tf::ReqById{.reqId = 46}),
       IN::SOFT_DOLLAR_TIERS,
       [](const Frame& f) {
         EXPECT_EQ(f.as<tf::SoftDollarTiers>().reqId, 46);
         EXPECT_TRUE(f.as<tf::SoftDollarTiers>().tiers.empty());
       }},
      {"family codes: the account's own", sends(OUT::REQ_FAMILY_CODES, tf::NoFields{}),
       IN::FAMILY_CODES,
       [](const Frame& f) {
         const auto m = f.as<tf::FamilyCodes>();
         ASSERT_EQ(m.codes.size(), 1u);
         EXPECT_EQ(m.codes[0].accountID, "DU1234567");
       }},
      {"news providers: none", sends(OUT::REQ_NEWS_PROVIDERS, tf::NoFields{}), IN::NEWS_PROVIDERS,
       [](const Frame& f) { EXPECT_TRUE(f.as<tf::NewsProviders>().providers.empty()); }},
      {"depth exchanges: none", sends(OUT::REQ_MKT_DEPTH_EXCHANGES, tf::NoFields{}),
       IN::MKT_DEPTH_EXCHANGES,
       [](const Frame& f) { EXPECT_TRUE(f.as<tf::MktDepthExchanges>().exchanges.empty()); }},
      {"scanner parameters", sends(OUT::REQ_SCANNER_PARAMETERS, tf::VersionOnly{}),
       IN::SCANNER_PARAMETERS,
       [](const Frame& f) {
         EXPECT_NE(f.as<tf::ScannerParameters>().xml.find("<ScanParameterResponse>"),
                   std::string::npos);
       }},
      {"managed accounts", sends(OUT::REQ_MANAGED_ACCTS, tf::VersionOnly{}), IN::MANAGED_ACCTS,
       [](const Frame& f) { EXPECT_EQ(f.as<tf::ManagedAccounts>().accountsList, "DU1234567"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // One request is outstanding at a time. Several answers, such as the family codes and the news
    // providers, are not checked for a request id, so sending and waiting in turn is what ties
    // them to their row.
    row.send(*client);
    row.check(answer(row.answer));
  }
  tf::ReqMatchingSymbols by_name_request{.reqId = 42, .pattern = "apple"};
  client->send(OUT::REQ_MATCHING_SYMBOLS, by_name_request);
  const auto by_name = answer(IN::SYMBOL_SAMPLES).as<tf::SymbolSamples>();
  // One condition instead of several checks: && stops before samples[0] when the list is empty.
  // The pattern matches the company name here, not the symbol.
  EXPECT_TRUE(by_name.reqId == 42 && by_name.samples.size() == 1 &&
              by_name.samples[0].symbol == "AAPL");
}

TEST_F(ReferenceTest, UnservedRequestsAreRefusedWithTheirIdAndName) {
  // Only the leading fields are sent, enough for the simulator to find the id.
  tf::CancelById news{.reqId = 77};  // version, id, ... as reqFundamentalData begins
  client->send(OUT::REQ_FUNDAMENTAL_DATA, news);
  tf::ReqById news_id{.reqId = 78};  // the id first, as reqNewsArticle and reqHistoricalNews
  client->send(OUT::REQ_NEWS_ARTICLE, news_id);
  news_id.reqId = 79;
  client->send(OUT::REQ_HISTORICAL_NEWS, news_id);
  // This kind is served for rule 26, but rule 9999 is refused. The request has no id of its own,
  // so the error carries -1.
  tf::ReqMarketRule rule{.marketRuleId = 9999};
  client->send(OUT::REQ_MARKET_RULE, rule);
  const struct {
    long id;
    const char* name;
  } expected[] = {{77, "reqFundamentalData"},
                  {78, "reqNewsArticle"},
                  {79, "reqHistoricalNews"},
                  {-1, "reqMarketRule"}};
  // All four requests were sent before the first error is read, so the refusals must arrive in
  // sending order. A missing one ends the test, since the later errors would no longer line up
  // with the table.
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto f = client->next_of(IN::ERR_MSG);
    ASSERT_TRUE(f);
    const auto m = f->as<tf::ErrorMessage>();
    EXPECT_EQ(m.id, e.id);
    EXPECT_EQ(m.errorCode, 321);
    // The quotes are part of the search, so a longer name that merely contains this one does not
    // match.
    EXPECT_NE(m.errorString.find(std::string("'") + e.name + "'"), std::string::npos)
        << m.errorString;
  }
}

}  // namespace
}  // namespace twssim
