// Records, enumerations, named options, the message builder and the base gateway's
// defaults: the text forms messages are built from and the errors of bad values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

#include "velkor_trader/base_gateway.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"
#include "velkor_trader/options.h"
#include "velkor_trader/records.h"
#include "velkor_trader/security.h"

namespace velkor_trader {
namespace {

// The kind has to survive the conversion from Stock, Futures and the others to a plain Security,
// because the text opens with it. Optional fields that were not given are left out altogether: the
// Futures row shows an expiry_date but no quote_currency.
TEST(Security, TextFormNamesTheKindAndTheFieldsThatAreSet) {
  struct Case {
    Security security;
    const char* text;
  };
  const Case cases[] = {
      {Stock("HK.01157", Exchange::SEHK), "Stock(code=HK.01157, exchange=SEHK)"},
      {Futures("HK.MHImain", Exchange::SEHK, "20221030"),
       "Futures(code=HK.MHImain, exchange=SEHK, expiry_date=20221030)"},
      {Currency("EUR.USD", Exchange::IDEALPRO, "USD"),
       "Currency(code=EUR.USD, exchange=IDEALPRO, quote_currency=USD)"},
      {Commodity("US.XAUUSD", Exchange::SMART), "Commodity(code=US.XAUUSD, exchange=SMART)"},
      {Warrant("HK.12345", Exchange::SEHK), "Warrant(code=HK.12345, exchange=SEHK)"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.security), c.text);
  // fmt puts no separator between its parts, so the spaces around the security belong to the two
  // literals.
  EXPECT_EQ(fmt("Type ", Warrant("HK.12345", Exchange::SEHK), " not supported in IB yet!"),
            "Type Warrant(code=HK.12345, exchange=SEHK) not supported in IB yet!");
}

// Each variant departs from the stock in a single respect: the kind, the code, the exchange or an
// extra third argument. An equality, hash or ordering that skipped one of them would merge two
// entries below.
TEST(Security, EqualityAndHashTellKindsAndFieldsApart) {
  const Security stock = Stock("HK.01157", Exchange::SEHK);
  const Security variants[] = {
      Futures("HK.01157", Exchange::SEHK),
      Stock("HK.01158", Exchange::SEHK),
      Stock("HK.01157", Exchange::SMART),
      Stock("HK.01157", Exchange::SEHK, "HKD"),
  };
  // The two maps exercise different operators: the unordered one needs the hash and equality, the
  // ordered one needs a consistent less-than.
  std::unordered_map<Security, int> hashed{{stock, 0}};
  std::map<Security, int> ordered{{stock, 0}};
  for (const auto& other : variants) {
    EXPECT_NE(other, stock) << to_string(other);
    // emplace leaves an existing key alone, so a variant taken for an equal key would add nothing.
    // The sizes below then fall short of 5, which is the stock plus four variants.
    hashed.emplace(other, 1);
    ordered.emplace(other, 1);
  }
  EXPECT_EQ(hashed.size(), 5u);
  EXPECT_EQ(ordered.size(), 5u);
  // The lookup uses a newly built key, so it succeeds by value. Getting 0 shows that the stock's
  // own entry was found, since the variants were stored with 1.
  EXPECT_EQ(hashed.at(Stock("HK.01157", Exchange::SEHK)), 0);
  EXPECT_EQ(ordered.at(Stock("HK.01157", Exchange::SEHK)), 0);
}

// A round trip proves only that writing and parsing agree with each other. The literal texts
// further down pin the names themselves.
TEST(Enums, TextFormsParseBackAndUnknownTextNamesItself) {
  for (auto v : {Direction::LONG, Direction::SHORT, Direction::NET}) {
    EXPECT_EQ(parse_enum<Direction>(to_string(v)), v);
  }
  for (auto v : {Offset::NONE, Offset::OPEN, Offset::CLOSE}) {
    EXPECT_EQ(parse_enum<Offset>(to_string(v)), v);
  }
  for (auto v : {OrderType::MARKET, OrderType::LIMIT, OrderType::STOP, OrderType::STOP_LIMIT}) {
    EXPECT_EQ(parse_enum<OrderType>(to_string(v)), v);
  }
  for (auto v : {OrderStatus::UNKNOWN, OrderStatus::SUBMITTING, OrderStatus::SUBMITTED,
                 OrderStatus::CANCELLED, OrderStatus::FILLED, OrderStatus::FAILED}) {
    EXPECT_EQ(parse_enum<OrderStatus>(to_string(v)), v);
  }
  for (auto v : {TradeMode::BACKTEST, TradeMode::SIMULATE, TradeMode::ONMARKET}) {
    EXPECT_EQ(parse_enum<TradeMode>(to_string(v)), v);
  }
  for (auto v :
       {Exchange::SEHK, Exchange::SMART, Exchange::IDEALPRO, Exchange::CRYPTO, Exchange::PAXOS,
        Exchange::CME, Exchange::CBOT, Exchange::COMEX, Exchange::NYMEX, Exchange::SGX}) {
    EXPECT_EQ(parse_enum<Exchange>(to_string(v)), v);
  }
  EXPECT_EQ(fmt("Direction ", Direction::NET, " is not supported in IB!"),
            "Direction NET is not supported in IB!");
  // The names stand in declaration order: a slip in the table moves the last member's name.
  EXPECT_EQ(fmt(Offset::CLOSE, ' ', OrderType::STOP_LIMIT, ' ', OrderStatus::FAILED, ' ',
                TradeMode::ONMARKET, ' ', Exchange::SGX, ' ', SecurityKind::Warrant),
            "CLOSE STOP_LIMIT FAILED ONMARKET SGX Warrant");
  for (auto v : {SecurityKind::Stock, SecurityKind::Futures, SecurityKind::Currency,
                 SecurityKind::Commodity, SecurityKind::Warrant}) {
    EXPECT_EQ(parse_enum<SecurityKind>(to_string(v)), v);
  }

  // parse_enum returns a different type for each enumeration; wrapping the calls in a void
  // function lets one table hold them all.
  struct Bad {
    std::function<void()> parse;
    const char* text;
  };
  // Matching is case-sensitive: "sehk" and "Submitted" are refused although SEHK and SUBMITTED are
  // members.
  const Bad bad[] = {
      {[] { parse_enum<Exchange>("NASDAQ"); }, "NASDAQ"},
      {[] { parse_enum<Exchange>("sehk"); }, "sehk"},
      {[] { parse_enum<Direction>(""); }, "''"},
      {[] { parse_enum<OrderStatus>("Submitted"); }, "Submitted"},
      {[] { parse_enum<TradeMode>("LIVE"); }, "LIVE"},
      {[] { parse_enum<SecurityKind>("Bond"); }, "Bond"},
  };
  for (const auto& b : bad) {
    // The message has to be examined as well as the type, which EXPECT_THROW alone would not do.
    // An exception of another type is not caught here and fails the test.
    try {
      b.parse();
      // Reached only when the parse returned normally; without this line a wrongly accepted text
      // would pass unnoticed.
      ADD_FAILURE() << "no error for " << b.text;
    } catch (const ValueError& e) {
      EXPECT_NE(std::string(e.what()).find(b.text), std::string::npos) << e.what();
    }
  }
}

TEST(Records, TextFormsCarryEveryField) {
  // Designated initializers must follow the declaration order of the fields, so reordering Bar's
  // members breaks this code at compile time.
  Bar bar{.datetime = make_datetime(2022, 10, 17, 10, 1),
          .security = Stock("HK.01157", Exchange::SEHK),
          .open = 4.1,
          .high = 4.25,
          .low = 4.0,
          .close = 4.2,
          .volume = 12000};
  EXPECT_EQ(to_string(bar),
            "Bar(datetime=2022-10-17 10:01:00, security=Stock(code=HK.01157, exchange=SEHK), "
            "open=4.1, high=4.25, low=4, close=4.2, volume=12000)");
  // Only three fields are given, so the expected text also pins the defaults of the rest, such as
  // LONG, LIMIT, UNKNOWN and None for an unset time. The price 10.006 must keep its third decimal.
  Order order{.security = Stock("US.AAPL", Exchange::SMART), .quantity = 100, .price = 10.006};
  EXPECT_EQ(to_string(order),
            "Order(security=Stock(code=US.AAPL, exchange=SMART), direction=LONG, offset=NONE, "
            "order_type=LIMIT, quantity=100, price=10.006, status=UNKNOWN, orderid=, "
            "updated_time=None, filled_avg_price=0, filled_quantity=0)");
  // USD is listed first but HKD is expected first in the text: the currencies print in key order,
  // not in the order given.
  AccountBalance balance{.cash = 1.5, .cash_by_currency = {{"USD", 2.0}, {"HKD", 3.25}}};
  EXPECT_NE(to_string(balance).find("cash_by_currency={HKD: 3.25, USD: 2}"), std::string::npos);
}

TEST(Quantity, WholeNumbersPrintAsIntegersAndFractionsInTheirShortestExactForm) {
  struct Case {
    Quantity value;
    const char* text;
  };
  // Trailing zeros go and exponents are written out: 12.5e2 is 12.5 × 100 and prints as 1250.
  // decimal takes digits and a count of decimal places, so (1200, 3) is 1.200 and prints as 1.2.
  const Case cases[] = {{200, "200"},
                        {0, "0"},
                        {-3, "-3"},
                        {Quantity::parse("0.25"), "0.25"},
                        {Quantity::parse("0.30"), "0.3"},
                        {Quantity::parse("200.000"), "200"},
                        {Quantity::parse("-0.05"), "-0.05"},
                        {Quantity::parse("1e-8"), "0.00000001"},
                        {Quantity::parse("12.5e2"), "1250"},
                        {Quantity::from_double(0.1), "0.1"},
                        {Quantity::from_double(65000.25), "65000.25"},
                        {Quantity::parse("0.1") + Quantity::parse("0.2"), "0.3"},
                        {Quantity::decimal(37, 2), "0.37"},
                        {Quantity::decimal(1200, 3), "1.2"}};
  for (const auto& c : cases) EXPECT_EQ(to_string(c.value), c.text) << c.text;
  // Malformed text is refused, and so are numbers that are well formed but outside what parse
  // accepts: 1e99, and a fraction of 19 decimals, which is rejected instead of rounded.
  for (const char* bad : {"", "x", "1.2.3", "0.5x", "1e99", "--1", "0.1234567890123456789"}) {
    EXPECT_THROW(Quantity::parse(bad), ValueError) << bad;
  }
  EXPECT_THROW(Quantity::from_double(std::nan("")), ValueError);
}

TEST(Quantity, ComparesTruncatesAndStepsExactly) {
  const auto q = [](const char* text) { return Quantity::parse(text); };
  EXPECT_EQ(q("0.50"), q("0.5"));
  EXPECT_EQ(q("3"), 3);
  EXPECT_NE(q("0.5"), 0);
  EXPECT_LT(q("0.05"), q("0.3"));
  // Comparison has no tolerance: a difference of one part in ten thousand million still counts.
  EXPECT_GT(q("1.0000000001"), 1);
  EXPECT_LT(q("-3.7"), -3);
  // Truncation goes toward zero, so -3.7 becomes -3, where rounding down would give -4.
  EXPECT_EQ(q("1.7").truncated(), 1);
  EXPECT_EQ(q("0.5").truncated(), 0);
  EXPECT_EQ(q("-3.7").truncated(), -3);
  EXPECT_EQ(q("-3.7").abs(), q("3.7"));
  EXPECT_EQ(q("12.7").whole(), 12);
  EXPECT_EQ(q("0.25").to_double(), 0.25);
  // 0.25 is exactly 25,000,000 steps of 0.00000001, while 0.123456789 is 12,345,678.9 steps and
  // leaves a remainder.
  EXPECT_TRUE(q("0.25").is_multiple_of(q("0.00000001")));
  EXPECT_FALSE(q("0.123456789").is_multiple_of(q("0.00000001")));
  EXPECT_TRUE(q("400").is_multiple_of(200));
  EXPECT_FALSE(q("300").is_multiple_of(200));
  // A step of zero answers false instead of dividing by it.
  EXPECT_FALSE(q("1").is_multiple_of(0));
  // The sum relies on a default-constructed Quantity being zero.
  Quantity counted;
  for (int i = 0; i < 10; ++i) counted += q("0.1");
  EXPECT_EQ(counted, 1) << "ten tenths are one, with no binary noise";
}

TEST(Records, SizesPrintWholeAsBeforeAndFractionsExactly) {
  OrderBook book{.bid_volume_1 = 200, .ask_volume_1 = Quantity::parse("0.05")};
  // The closing parenthesis is part of the search, so the number must end there and be the last
  // field. The commas in the searches below likewise stop a longer number from matching.
  EXPECT_NE(to_string(book).find("bid_volume_1=200, ask_volume_1=0.05)"), std::string::npos)
      << to_string(book);
  PositionData position{.quantity = Quantity::parse("0.25")};
  EXPECT_NE(to_string(position).find("quantity=0.25,"), std::string::npos) << to_string(position);
  Deal deal{.filled_quantity = 2};
  EXPECT_NE(to_string(deal).find("filled_quantity=2,"), std::string::npos) << to_string(deal);
}

TEST(Fmt, StreamsEachPartInItsTextForm) {
  // Doubles take their short form, with an exponent for very large values; a bool prints as a word
  // and an empty optional as None.
  EXPECT_EQ(fmt("[", 12, "]x=", 0.1, " y=", 1e300, " z=", true, " t=", std::optional<int>()),
            "[12]x=0.1 y=1e+300 z=true t=None");
  EXPECT_EQ(fmt(9.99, " ", 10.0, " ", -0.5), "9.99 10 -0.5");
}

TEST(Options, TypedGettersRejectMissingNamesAndOtherTypes) {
  // Each value keeps the type of its literal, and the getters check against that type.
  Options options{{"num_of_min_bar", 120}, {"dfield", "kline"}, {"ratio", 2.5}, {"live", true}};
  EXPECT_EQ(options.get_int("num_of_min_bar"), 120);
  EXPECT_EQ(options.get_text("dfield"), "kline");
  EXPECT_EQ(options.get_double("ratio"), 2.5);
  EXPECT_EQ(options.get_double("num_of_min_bar"), 120.0);  // integers serve as numbers
  EXPECT_TRUE(options.get_bool("live"));
  // The find form makes only absence harmless; a value of the wrong type still throws, as the last
  // check of the next group shows.
  EXPECT_EQ(options.find_int("absent"), std::nullopt);

  // An absent name and a wrong type raise different errors, so callers can tell them apart.
  EXPECT_THROW(options.get_int("absent"), LookupError);
  EXPECT_THROW(options.get_int("ratio"), ValueError);
  EXPECT_THROW(options.get_text("num_of_min_bar"), ValueError);
  EXPECT_THROW(options.get_bool("dfield"), ValueError);
  EXPECT_THROW(options.find_int("dfield"), ValueError);

  // set() keeps the type it was given, and replacing keeps the place.
  options.set("live", false);
  // This turns ratio from the double 2.5 into an integer, so the get_int that threw above now
  // succeeds, and the text shows 3 in the same third place.
  options.set("ratio", 3);
  EXPECT_FALSE(options.get_bool("live"));
  EXPECT_EQ(options.get_int("ratio"), 3);
  EXPECT_EQ(to_string(options), "{num_of_min_bar: 120, dfield: 'kline', ratio: 3, live: false}");
}

TEST(BaseGateway, UnofferedOperationsNameThemselvesAndTheBaseKeepsItsMembers) {
  // The last two securities share a code but differ in kind, which sets up the lookup by code near
  // the end.
  BaseGateway gateway({Stock("HK.01157", Exchange::SEHK), Stock("HK.00700", Exchange::SEHK),
                       Futures("HK.00700", Exchange::SEHK)},
                      "Ib", Options{{"num_of_min_bar", 30}});
  const Security s = gateway.securities[0];
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  // The lambdas hold references to gateway and s, so they must run while both are alive, as the
  // loop below does.
  const Case cases[] = {
      {"connect_quote", [&] { gateway.connect_quote(); }},
      {"get_quote", [&] { gateway.get_quote(s); }},
      {"get_recent_bars", [&] { gateway.get_recent_bars(s); }},
      {"req_historical_bars", [&] { gateway.req_historical_bars(s, 10, "1Min", now_local()); }},
      {"place_order", [&] { gateway.place_order(make_live(Order{.security = s})); }},
      {"get_broker_position", [&] { gateway.get_broker_position(s, Direction::LONG); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name << " did not fail";
    } catch (const NotImplementedError& e) {
      // The whole message must equal the operation's name, with nothing added around it.
      EXPECT_STREQ(e.what(), c.name);
    }
  }
  EXPECT_EQ(gateway.get_security("HK.00700"), Stock("HK.00700", Exchange::SEHK));  // first one
  // An unknown code gives an empty result, not an exception.
  EXPECT_EQ(gateway.get_security("HK.99999"), std::nullopt);
  gateway.set_trade_mode(TradeMode::ONMARKET);
  EXPECT_EQ(gateway._trade_mode, TradeMode::ONMARKET);
  EXPECT_EQ(gateway.options.get_int("num_of_min_bar"), 30);
}

}  // namespace
}  // namespace velkor_trader
