// Securities to TWS request contracts, every rule and every refusal, and the two lookups
// between securities and the contracts TWS resolved for them.
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::Commodity;
using velkor_trader::Currency;
using velkor_trader::Futures;
using velkor_trader::Stock;
using velkor_trader::Warrant;

// Maps each security of the table and compares the contract field by field. The rows need no
// gateway or simulator, as generate_ib_contract() works from the security alone.
TEST(ContractMapping, RequestContractsFieldByField) {
  struct Case {
    Security security;
    const char* sec_type;
    const char* exchange;
    const char* currency;
    const char* symbol;
    const char* expiry;
  };
  // The rows pin the edge cases. Leading zeros go, so "01157" gives "1157" and "00000" gives an
  // empty symbol. The EUR passed with US.AAPL does not reach the contract, whereas a bare "ETH" on
  // PAXOS takes its currency from the security. "CC.BTCUSD" divides into BTC and USD, so "CC.BTC"
  // leaves BTC as the currency and nothing as the symbol. A future's expiry passes through
  // unchanged as a day, a month or empty.
  const Case cases[] = {
      {Stock("HK.01157", Exchange::SEHK), "STK", "SEHK", "HKD", "1157", ""},
      {Stock("HK.00000", Exchange::SEHK), "STK", "SEHK", "HKD", "", ""},
      {Stock("US.AAPL", Exchange::SMART, "EUR"), "STK", "SMART", "USD", "AAPL", ""},
      {Currency("EUR.USD", Exchange::IDEALPRO), "CASH", "IDEALPRO", "USD", "EUR", ""},
      {Stock("CC.BTCUSD", Exchange::CRYPTO), "CRYPTO", "PAXOS", "USD", "BTC", ""},
      {Currency("BTC.USD", Exchange::PAXOS), "CRYPTO", "PAXOS", "USD", "BTC", ""},
      {Stock("ETH", Exchange::PAXOS, "EUR"), "CRYPTO", "PAXOS", "EUR", "ETH", ""},
      {Stock("ETH", Exchange::PAXOS), "CRYPTO", "PAXOS", "USD", "ETH", ""},
      {Stock("CC.BTC", Exchange::CRYPTO), "CRYPTO", "PAXOS", "BTC", "", ""},
      {Futures("US.ES", Exchange::CME, "20270319"), "FUT", "CME", "USD", "ES", "20270319"},
      {Futures("US.CL", Exchange::NYMEX), "FUT", "NYMEX", "USD", "CL", ""},
      {Futures("US.GC", Exchange::COMEX), "FUT", "COMEX", "USD", "GC", ""},
      {Futures("US.ZN", Exchange::CBOT, "202703"), "FUT", "CBOT", "USD", "ZN", "202703"},
  };
  // EXPECT lets the loop go on after a mismatch, so each check prints the security to tell the
  // rows apart.
  for (const auto& c : cases) {
    const auto contract = generate_ib_contract(c.security);
    EXPECT_EQ(contract.secType, c.sec_type) << c.security;
    EXPECT_EQ(contract.exchange, c.exchange) << c.security;
    EXPECT_EQ(contract.currency, c.currency) << c.security;
    EXPECT_EQ(contract.symbol, c.symbol) << c.security;
    EXPECT_EQ(contract.lastTradeDateOrContractMonth, c.expiry) << c.security;
    EXPECT_EQ(contract.conId, 0) << "resolved by TWS, not by id";
  }
  // The crypto helpers called directly: one code has the pair run together after a prefix, the
  // other is split by its dot.
  EXPECT_EQ(_ib_quote_currency(Stock("CC.BTCUSD", Exchange::CRYPTO)), "USD");
  EXPECT_EQ(_ib_crypto_base_symbol(Stock("BTC.USD", Exchange::PAXOS)), "BTC");
}

// Each of the first three securities fails at a different check: SGX at the exchange, the warrant
// at its type on an exchange that is accepted, and gold only at the symbol. Their messages are
// compared whole.
TEST(ContractMapping, RefusalsNameTheSecurityAndComeInRuleOrder) {
  struct Case {
    Security security;
    std::string message;  // empty: any value error (a code that does not split in two)
  };
  const Security sgx = Stock("SG.D05", Exchange::SGX);
  const Security warrant = Warrant("HK.12345", Exchange::SEHK);
  const Security gold = Commodity("XAUUSD", Exchange::SMART);
  // The last four codes have three parts or one where two are needed. A code without a dot is not
  // refused everywhere: the table above accepts "ETH" on PAXOS.
  const Case cases[] = {
      {sgx, "Exchange of " + to_string(sgx) + " not supported in IB yet!"},
      {warrant, "Type " + to_string(warrant) + " not supported in IB yet!"},
      {gold, "Can not find IB symbol for " + to_string(gold) + "!"},
      {Stock("HK.01157.X", Exchange::SEHK), ""},
      {Stock("HK01157", Exchange::SEHK), ""},
      {Currency("EURUSD", Exchange::IDEALPRO), ""},
      {Futures("ES", Exchange::CME), ""},
  };
  for (const auto& c : cases) {
    try {
      generate_ib_contract(c.security);
      // Reached only when the mapping threw nothing. An exception of another type leaves the loop
      // and fails the test.
      ADD_FAILURE() << c.security;
    } catch (const velkor_trader::ValueError& e) {
      if (!c.message.empty()) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
  // Type and currency can be had for gold although the full mapping refuses it, which shows that
  // the symbol is what is lacking.
  EXPECT_EQ(get_ib_security_type(gold), "CMDTY");
  EXPECT_EQ(get_ib_currency(gold), "USD");
  EXPECT_THROW(get_ib_currency(sgx), velkor_trader::ValueError);
}

// Adds nothing to the fixture; TEST_F takes the suite's name from the class.
class ResolvedContracts : public GatewayTest {};

TEST_F(ResolvedContracts, ByConIdBothWaysAndALookupErrorWithoutDetails) {
  start_sim(replayed_market());
  const Security hk = hk_stock(), fx = fx_pair();
  auto gw = make({hk, fx});
  // Details are planted by hand under known ids, so the expected values do not hang on what the
  // simulator resolved.
  for (auto [security, con_id] : {std::pair{hk, 1001L}, std::pair{fx, 1002L}}) {
    tws::ContractDetails details;
    details.contract = generate_ib_contract(security);
    details.contract.conId = con_id;
    gw->contracts().edit(security, [&](auto& stored) { stored = details; });
  }
  EXPECT_EQ(gw->get_ib_contract_from_security(fx).conId, 1002);
  tws::Contract reported;
  // Only the id is set: the way back to a security needs no other field of the contract.
  reported.conId = 1002;
  EXPECT_EQ(gw->get_security_from_ib_contract(reported), fx);
  // An unknown id gives nullopt, not an error, as long as every security has its details.
  reported.conId = 999;
  EXPECT_EQ(gw->get_security_from_ib_contract(reported), std::nullopt);
  // This security was not given to make(), so the gateway has no entry for it.
  EXPECT_THROW(gw->get_ib_contract_from_security(us_stock()), velkor_trader::LookupError);
  gw->contracts().edit(hk, [](auto& stored) { stored.reset(); });
  EXPECT_THROW(gw->get_ib_contract_from_security(hk), velkor_trader::LookupError);
  // The id is still 999, so no match can end the walk before it comes to the emptied entry. With
  // 1002 the result could depend on the order of the walk.
  EXPECT_THROW(gw->get_security_from_ib_contract(reported), velkor_trader::LookupError)
      << "the walk reaches a security without details";
}

}  // namespace
}  // namespace brokerlink::testing
