// twscli's callback lines to the letter: "cb" first, then the arguments under the API's names
// in the API's order, each printed by its type (unset doubles and decimals as null, decimals
// as exact text, infinity spelled out, records whole).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "tws/tools/json_wrapper.h"
#include "tws/tools/line_writer.h"

namespace tws::tools {
namespace {

// Runs one callback on a fresh JsonWrapper whose LineWriter writes to a temporary file, then reads
// the file back for comparison with the expected line. Because raw text is compared and not parsed
// JSON, key order, number spelling and spacing all count.
std::string printed(const std::function<void(JsonWrapper&)>& callback) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  LineWriter out(f);
  JsonWrapper w(out);
  callback(w);
  // A stdio stream must be repositioned between writing and reading; this also goes back to the
  // first byte.
  std::rewind(f);
  std::string text;
  // c is an int so that EOF stays distinct from a byte of value 0xFF.
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

TEST(TwscliLines, EachArgumentPrintsByItsType) {
  struct Case {
    std::function<void(JsonWrapper&)> callback;
    const char* line;
  };
  // The lambdas capture report and attrib by reference, so both must outlive the table.
  // realizedPNL and yield stay untouched and have to print as null, while the untouched
  // yieldRedemptionDate prints as 0.
  CommissionAndFeesReport report;
  report.execId = "0001.01";
  report.commissionAndFees = 1.25;
  report.currency = "USD";
  TickAttrib attrib;
  attrib.pastLimit = true;
  const Case cases[] = {
      {[](JsonWrapper& w) {
         // 2147483648123 does not fit in 32 bits, so a permId narrowed on its way to the output
         // would show as another number.
         w.orderStatus(7, "Filled", Decimal::parse("2.5"), UNSET_DECIMAL, 101.25, 2147483648123LL,
                       0, UNSET_DOUBLE, 3, "", UNSET_DOUBLE);
       },
       R"({"cb":"orderStatus","orderId":7,"status":"Filled","filled":"2.5","remaining":null,)"
       R"("avgFillPrice":101.25,"permId":2147483648123,"parentId":0,"lastFillPrice":null,)"
       R"("clientId":3,"whyHeld":"","mktCapPrice":null})"},
      {[&](JsonWrapper& w) { w.tickPrice(5, TickTypeEnum::BID, 1.5, attrib); },
       R"({"cb":"tickPrice","reqId":5,"tickType":1,"price":1.5,)"
       R"("attrib":{"canAutoExecute":false,"pastLimit":true,"preOpen":false}})"},
      {[](JsonWrapper& w) {
         w.tickGeneric(5, TickTypeEnum::HALTED, std::numeric_limits<double>::infinity());
       },
       R"({"cb":"tickGeneric","reqId":5,"tickType":49,"value":"Infinity"})"},
      {[](JsonWrapper& w) {
         // The literals 1 and 2 print as 1.0 and 2.0 because open and high are doubles, whereas
         // time and count keep their integer form.
         w.realtimeBar(6, 1700000000, 1, 2, 0.5, 1.5, Decimal::parse("10"), UNSET_DECIMAL, 4);
       },
       R"({"cb":"realtimeBar","reqId":6,"time":1700000000,"open":1.0,"high":2.0,"low":0.5,)"
       R"("close":1.5,"volume":"10","wap":null,"count":4})"},
      {[&](JsonWrapper& w) { w.commissionAndFeesReport(report); },
       R"({"cb":"commissionAndFeesReport","commissionAndFeesReport":{"execId":"0001.01",)"
       R"("commissionAndFees":1.25,"currency":"USD","realizedPNL":null,"yield":null,)"
       R"("yieldRedemptionDate":0}})"},
      {[](JsonWrapper& w) { w.error(-1, 0, 2104, "Market data farm connection is OK", ""); },
       R"({"cb":"error","reqId":-1,"errorTime":0,"errorCode":2104,)"
       R"("errorString":"Market data farm connection is OK","advancedOrderRejectJson":""})"},
      {[](JsonWrapper& w) { w.positionEnd(); }, R"({"cb":"positionEnd"})"},
  };
  // The added newline brings the line ending into the check, and a callback that printed a second
  // line would fail too.
  for (const auto& c : cases) EXPECT_EQ(printed(c.callback), std::string(c.line) + "\n");
}

}  // namespace
}  // namespace tws::tools
