// Balance and positions against the simulator: its own account snapshots (moved by real
// fills), and scripted downloads where a case needs values the simulator would not send.
#include <thread>

#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::TimeoutError;

// Checks how account downloads become the gateway's balance and position records. The simulator
// must be started before a gateway is made or a rule is added. A test then either scripts the next
// download, replacing the simulator's own answer, or places market orders whose fills move the
// simulator's account. The gateway's getters send the subscription and return the record built
// from the reply, which the tests compare with expected values, with the published record and with
// earlier downloads.
class AccountTest : public GatewayTest {
 protected:
  // The next subscription is answered with exactly `messages` (then the end, unless
  // `end_first`, which sends it before them).
  void script_next_download(Json messages, bool end_first = false) {
    // The place of the end marker decides what is tested: rows ahead of it belong to the download
    // the getter waits for, rows behind it arrive when that wait may already be over.
    Json send = Json::array();
    if (end_first) send.push_back({{"account_download_end", Json::object()}});
    for (auto& m : messages) send.push_back(m);
    if (!end_first) send.push_back({{"account_download_end", Json::object()}});
    // Earlier rules go first, so a script one case left unused cannot answer the next case's
    // request.
    sim->clear_rules();
    // Matching on subscribe being true keeps the closing request from using up the single shot,
    // and turning the answer off keeps the simulator's own snapshot from mixing with the scripted
    // rows.
    sim->add_rule(twssim::Rule::from_json({{"on", "reqAccountUpdates"},
                                           {"match", {{"subscribe", true}}},
                                           {"times", 1},
                                           {"answer", false},
                                           {"send", send}}));
  }
  static Json value(const char* key, const char* val, const char* currency,
                    const char* account = nullptr) {
    Json v = {{"key", key}, {"value", val}, {"currency", currency}};
    // The account is left out unless given. The cases expect rows without one to count for the
    // gateway's account, and a row for DU999 to be ignored.
    if (account) v["account"] = account;
    return {{"account_value", v}};
  }
  static Live<Order> market_order(const Security& s, Direction d, double quantity) {
    Order o;
    o.security = s;
    o.direction = d;
    o.order_type = OrderType::MARKET;
    o.quantity = quantity;
    return Live<Order>(o);
  }
};

TEST_F(AccountTest, AccountValuesFillTheBalanceByTheirRows) {
  start_sim(replayed_market());
  auto gw = make({});
  struct Case {
    const char* what;
    Json values;
    AccountBalance expected;
  };
  // Fields not named in an expected record keep their defaults, so a row that lands in the wrong
  // field fails the whole-record comparison. For available funds the BASE or unnamed row beats
  // named currencies: HKD 10 and BASE 20 give 20 in either order. Buying power has no such
  // preference, so USD 1 followed by HKD 2 gives 2.
  const Case cases[] = {
      {"base cash", Json::array({value("CashBalance", "100.5", "BASE")}), {.cash = 100.5}},
      {"cash in HKD",
       Json::array({value("CashBalance", "50", "HKD"), value("CashBalance", "-7", "USD")}),
       {.cash_by_currency = {{"HKD", 50}, {"USD", -7}}}},
      {"funds HKD then BASE",
       Json::array({value("AvailableFunds", "10", "HKD"), value("AvailableFunds", "20", "BASE")}),
       {.available_cash = 20}},
      {"funds BASE then HKD",
       Json::array({value("AvailableFunds", "20", "BASE"), value("AvailableFunds", "10", "HKD")}),
       {.available_cash = 20}},
      {"funds USD and unnamed",
       Json::array({value("AvailableFunds", "3", "HKD"), value("AvailableFunds", "7", "USD"),
                    value("AvailableFunds", "5", "")}),
       {.available_cash = 5}},
      {"the last report wins",
       Json::array({value("BuyingPower", "1", "USD"), value("BuyingPower", "2", "HKD"),
                    value("MaintMarginReq", "3.25", "USD"), value("UnrealizedPnL", "-1.5", "BASE"),
                    value("RealizedPnL", "3e2", "USD")}),
       {.net_cash_power = 2,
        .maintenance_margin = 3.25,
        .unrealized_pnl = -1.5,
        .realized_pnl = 300}},
      {"another account and other keys",
       Json::array({value("CashBalance", "999", "BASE", "DU999"),
                    value("NetLiquidation", "5", "BASE"), value("AccountCode", "DU1234567", "")}),
       {}},
  };
  // One gateway serves all cases, so each also proves that a new balance starts empty: the 100.5
  // of the first case must be gone in the second.
  for (const auto& c : cases) {
    script_next_download(c.values);
    const auto balance = gw->get_broker_balance();
    ASSERT_TRUE(balance) << c.what;
    EXPECT_EQ(balance->get(), c.expected) << c.what;
    // Identity is checked, not equality: the caller must hold the published record itself, or
    // later reports would not reach it.
    EXPECT_TRUE(gw->account().published_balance(account)->same_record(*balance)) << c.what;
  }

  // Reports after the end still reach the record the caller holds, read meanwhile.
  script_next_download(Json::array({value("CashBalance", "42", "BASE")}), true);
  const auto live = gw->get_broker_balance();
  ASSERT_TRUE(live);
  const bool arrived = [&] {
    // The row comes after the end marker, so it may land after the getter returned. Polling 2500
    // times at 2 ms allows it about 5 s.
    for (int i = 0; i < 2500; ++i) {
      if (live->get().cash == 42) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }();
  EXPECT_TRUE(arrived);

  // A value that is no number is refused alone; the rest of the download goes on.
  script_next_download(Json::array(
      {value("CashBalance", "many", "BASE"), value("AvailableFunds", "+12.5", "BASE")}));
  const auto refused = gw->get_broker_balance();
  ASSERT_TRUE(refused);
  // Cash stays at its default because "many" was refused, while "+12.5" shows that a leading plus
  // sign is accepted.
  EXPECT_EQ(refused->get(), AccountBalance{.available_cash = 12.5});
}

// Sizes are whole numbers, truncated, except those of a coin, which are kept exactly.
TEST_F(AccountTest, PositionsFromFillsByDirectionAndKeptQuantity) {
  start_sim(replayed_market());
  auto gw = make({crypto_pair(), us_stock(), fx_pair()});
  gw->place_order(market_order(crypto_pair(), Direction::SHORT, 3.7));
  // A fraction of a whole-unit stock is refused before it is sent (OrdersTest), so the
  // stock's position is a whole number here.
  gw->place_order(market_order(us_stock(), Direction::LONG, 2));
  // Buying one and selling one nets to zero, yet the pair is still expected among the three
  // reported positions.
  gw->place_order(market_order(fx_pair(), Direction::LONG, 1));
  gw->place_order(market_order(fx_pair(), Direction::SHORT, 1));

  const auto positions = gw->get_all_broker_positions();
  ASSERT_TRUE(positions);
  std::map<std::string, PositionData> by_code;
  for (const auto& p : positions->get()) by_code[p.security.code] = p;
  ASSERT_EQ(by_code.size(), 3u);
  struct Case {
    Security security;
    Direction direction;
    velkor_trader::Quantity quantity;
  };
  // The coin keeps 3.7 instead of being truncated to 3, and the flat pair is expected as SHORT
  // with quantity 0.
  const Case cases[] = {{crypto_pair(), Direction::SHORT, velkor_trader::Quantity::parse("3.7")},
                        {us_stock(), Direction::LONG, 2},
                        {fx_pair(), Direction::SHORT, 0}};
  for (const auto& c : cases) {
    const PositionData& p = by_code.at(c.security.code);
    EXPECT_EQ(p.security, c.security);
    EXPECT_EQ(p.direction, c.direction) << c.security.code;
    EXPECT_EQ(p.quantity, c.quantity) << c.security.code;
  }
  EXPECT_GT(by_code.at(us_stock().code).holding_price, 0);
  EXPECT_TRUE(gw->account().published_positions(account)->same_record(*positions));

  const auto held = gw->get_broker_position(us_stock(), Direction::LONG);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->quantity, 2);
  // Direction is part of the lookup: a long holding gives an empty result when asked for as short.
  EXPECT_FALSE(gw->get_broker_position(us_stock(), Direction::SHORT));
  EXPECT_EQ(gw->get_broker_position(crypto_pair(), Direction::SHORT)->quantity.to_string(), "3.7");

  // A gateway that trades only AAPL drops the reports of everything else.
  auto narrow = make({us_stock()}, {}, test_setup(2));
  // The simulator's account still holds the first gateway's three positions, so a single entry
  // here proves the filter.
  const auto mine = narrow->get_all_broker_positions();
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->get().size(), 1u);
  EXPECT_EQ(mine->get()[0].security, us_stock());
}

TEST_F(AccountTest, NoDownloadIsAbsentAfterTheWait) {
  start_sim(replayed_market());
  // With no limit on its uses, this rule leaves all three requests below unanswered.
  sim->add_rule(rule(R"({"on": "reqAccountUpdates", "answer": false})"));
  auto setup = test_setup();
  setup.timeouts.account_wait = 150ms;
  auto gw = make({us_stock()}, {}, setup);
  EXPECT_FALSE(gw->get_broker_balance());
  EXPECT_FALSE(gw->get_all_broker_positions());
  // An empty result from this getter already means that no such position is held, so a missing
  // download has to be an exception instead.
  EXPECT_THROW(gw->get_broker_position(us_stock(), Direction::LONG), TimeoutError);
  // Three getters each subscribe and unsubscribe, which makes six requests: even indexes open, odd
  // ones close, even after a time-out.
  ASSERT_TRUE(sim->wait_recorded("reqAccountUpdates", 6, 5s));
  const auto requests = recorded("reqAccountUpdates");
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["subscribe"], i % 2 == 0) << "every subscription is closed again";
    EXPECT_EQ(requests[i]["acctCode"], account);
  }
}

TEST_F(AccountTest, ALostConnectionEndsTheWaitAtOnce) {
  start_sim(replayed_market());
  sim->add_rule(rule(R"({"on": "reqAccountUpdates", "answer": false, "drop": true})"));
  auto setup = test_setup();
  // The wait is set well above the 2 s bound below, so only a getter that notices the drop can
  // pass.
  setup.timeouts.account_wait = 5s;
  auto gw = make({us_stock()}, {}, setup);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_THROW(gw->get_broker_balance(), velkor_trader::ConnectionError);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "sat out the account wait";
}

TEST_F(AccountTest, EachRequestReturnsItsOwnDownload) {
  start_sim(replayed_market());
  auto gw = make({hk_stock()});
  const auto before = gw->get_broker_balance();
  ASSERT_TRUE(before);
  EXPECT_EQ(before->get().cash_by_currency.count("HKD"), 0u);

  gw->place_order(market_order(hk_stock(), Direction::LONG, 200));  // pays in HKD
  const auto after = gw->get_broker_balance();
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->same_record(*before));
  // The first balance had no HKD entry, so finding one proves that the second call waited for its
  // own download.
  ASSERT_EQ(after->get().cash_by_currency.count("HKD"), 1u) << "an earlier download came back";
  EXPECT_LT(after->get().cash_by_currency.at("HKD"), 0);
  // The earlier record must stay as it was: a new download fills a new record.
  EXPECT_EQ(before->get().cash_by_currency.count("HKD"), 0u);

  const auto positions = gw->get_all_broker_positions();
  ASSERT_TRUE(positions);
  EXPECT_EQ(positions->get().size(), 1u);
  gw->place_order(market_order(hk_stock(), Direction::LONG, 200));
  // Two buys of 200 make 400; a reused earlier download would still show 200.
  EXPECT_EQ(gw->get_broker_position(hk_stock(), Direction::LONG)->quantity, 400);
}

TEST_F(AccountTest, ValuesBeforeAnyBalanceAreKeptForTheFirst) {
  start_sim(replayed_market());
  auto gw = make({us_stock()});
  // A positions request opens the value stream too, while no balance record exists.
  ASSERT_TRUE(gw->get_all_broker_positions());
  // This download holds only the end marker, so the USD 1,000,000 expected below can come only
  // from values received before the balance was requested.
  script_next_download(Json::array());
  const auto balance = gw->get_broker_balance();
  ASSERT_TRUE(balance);
  EXPECT_EQ(balance->get().cash_by_currency.at("USD"), 1'000'000);
  EXPECT_GT(balance->get().available_cash, 0);
}

}  // namespace
}  // namespace brokerlink::testing
