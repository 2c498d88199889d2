// The JSON forms twscli reads and prints: defaults for fields a line leaves out, exact
// decimals, unset markers, and refusal of misspelt or mistyped fields.
#include "tws/tools/record_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

namespace tws::tools {
namespace {

// Checks the conversions between JSON and the Order, Contract and Decimal types in both
// directions: reading a partial record, reading and printing decimals, printing unset fields,
// refusing bad input, and finally writing a record out and reading it back. The reading tests
// start from JSON text, so number parsing is covered along with the field mapping.
TEST(RecordJson, OrderLineSetsOnlyWhatItNamesAndKeepsApiDefaults) {
  const Order o = order_from_json(Json::parse(
      R"({"action":"SELL","orderType":"LMT","totalQuantity":"12.7","lmtPrice":10.006,"account":"DU1"})"));
  EXPECT_EQ(o.action, "SELL");
  EXPECT_EQ(o.totalQuantity.to_string(), "12.7");
  EXPECT_EQ(o.lmtPrice, 10.006);
  EXPECT_EQ(o.account, "DU1");
  // Comparing with a fresh Order instead of literal values keeps the test valid when a default in
  // Order changes.
  const Order defaults;
  EXPECT_EQ(o.auxPrice, defaults.auxPrice);
  EXPECT_EQ(o.transmit, defaults.transmit);
  EXPECT_EQ(o.exemptCode, defaults.exemptCode);
  EXPECT_EQ(o.manualOrderIndicator, defaults.manualOrderIndicator);
}

TEST(RecordJson, DecimalsStayExactAndNullIsUnset) {
  struct Case {
    const char* json;
    const char* text;  // empty: unset
  };
  // Each row is read and then printed again. "12.70" comes back as "12.7", so the value is kept
  // but not its trailing zero; null and the empty string both become the unset decimal, which has
  // empty text.
  const Case cases[] = {{R"("0.5")", "0.5"},    {R"("100")", "100"},
                        {R"("12.70")", "12.7"}, {"100", "100"},
                        {"0.0125", "0.0125"},   {"null", ""},
                        {R"("")", ""},          {R"("-0.00000001")", "-0.00000001"}};
  for (const auto& c : cases) {
    const Decimal d = decimal_from_json(Json::parse(c.json), "q");
    EXPECT_EQ(d.to_string(), c.text) << c.json;
    // *c.text is the terminating zero for an empty string, so unset rows expect null, even the one
    // that was read from "".
    EXPECT_EQ(decimal_json(d), *c.text ? Json(c.text) : Json(nullptr)) << c.json;
  }
  EXPECT_THROW(decimal_from_json(Json::parse(R"("1,5")"), "q"), std::invalid_argument);
  EXPECT_THROW(decimal_from_json(Json::parse("true"), "q"), std::invalid_argument);
}

TEST(RecordJson, UnsetMarkersPrintAsTheOutputContractSays) {
  Order o;
  o.totalQuantity = Decimal::parse("3");
  o.permId = 2147483648123LL;
  const Json j = to_json(o);
  EXPECT_TRUE(j.at("lmtPrice").is_null());        // unset double
  EXPECT_TRUE(j.at("filledQuantity").is_null());  // unset decimal
  // Unlike doubles and decimals, an unset integer is not turned into null; readers of the output
  // see 2147483647, the largest 32-bit int.
  EXPECT_EQ(j.at("minQty"), 2147483647);          // unset integer, as the API has it
  EXPECT_EQ(j.at("totalQuantity"), "3");
  EXPECT_EQ(j.at("permId"), 2147483648123LL);
  EXPECT_EQ(j.at("transmit"), true);
}

TEST(RecordJson, BadFieldsAreRefusedWithTheirPath) {
  struct Case {
    const char* json;
    const char* message_part;
  };
  // The path grows with the nesting: a bad openClose in the first leg is reported under
  // contract.comboLegs[0]. 99999999999 is a valid JSON integer but too large for 32 bits, hence
  // the separate "in range" message.
  const Case cases[] = {
      {R"({"symbl":"1157"})", "contract: unknown field \"symbl\""},
      {R"({"conId":"12"})", "contract.conId: expected an integer"},
      {R"({"strike":"0"})", "contract.strike: expected a number, \"Infinity\" or null"},
      {R"({"includeExpired":2})", "contract.includeExpired: expected true or false"},
      {R"({"comboLegs":[{"openClose":99999999999}]})",
       "contract.comboLegs[0].openClose: expected an integer in range"},
      {R"({"comboLegs":[{"ratio":1,"side":"BUY"}]})",
       "contract.comboLegs[0]: unknown field \"side\""},
      {R"(["1157"])", "contract: expected an object"},
  };
  for (const auto& c : cases) {
    try {
      contract_from_json(Json::parse(c.json));
      // Reached only when nothing was thrown; the failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted " << c.json;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.json << " -> " << e.what();
    }
  }
}

TEST(RecordJson, AnOrderWithNestedPartsSurvivesARoundTrip) {
  Order o;
  o.orderId = 7;
  // 2^53 - 1, far outside the 32-bit range, so a narrowed permId would break the final comparison.
  o.permId = 9007199254740991LL;
  o.action = "BUY";
  o.totalQuantity = Decimal::parse("0.0125");
  o.orderType = "LMT";
  o.lmtPrice = 0.5;
  o.algoStrategy = "Adaptive";
  o.algoParams = {{"adaptivePriority", "Normal"}};
  // One leg has no price and one has 9.99; both the unset marker and the order of the legs must
  // survive.
  o.orderComboLegs = {{UNSET_DOUBLE}, {9.99}};
  OrderCondition cond;
  cond.type = OrderCondition::Time;
  cond.value = "20261222 10:00:00";
  o.conditions = {cond};
  o.softDollarTier = {"n", "v", "d"};
  o.usePriceMgmtAlgo = 1;
  // JSON has no number for infinity, so the value needs another spelling that reads back as
  // infinity and not as unset.
  o.competeAgainstBestOffset = std::numeric_limits<double>::infinity();  // "up to mid"
  o.midOffsetAtWhole = -0.01;
  // Going through dump and parse tests the printed text itself, not just the Json object in
  // memory.
  const Order back = order_from_json(Json::parse(to_json(o).dump()));
  EXPECT_EQ(back, o);

  Contract c;
  c.symbol = "ES";
  c.comboLegs = {ComboLeg{1, 2, "BUY", "CME", 0, 0, "", -1}};
  c.deltaNeutralContract = DeltaNeutralContract{5, 0.5, 100.25};
  EXPECT_EQ(contract_from_json(Json::parse(to_json(c).dump())), c);
}

}  // namespace
}  // namespace tws::tools
