// The order books under the report sequences a live TWS sends (replayed by simulator rules):
// corrected executions, statuses twice, late or out of turn, fills racing cancels, warnings
// and refusals that carry the order's id. Each row places one order, lets the broker's
// sequence play, and reads the deals, the order's final record and the position.
#include <cmath>
#include <optional>

#include "gateways/ib/brokerlink/order_conversions.h"
#include "gateways/ib/brokerlink/tests/gateway_fixture.h"
#include "velkor_trader/errors.h"

namespace brokerlink::testing {
namespace {

using velkor_trader::fmt;
using velkor_trader::Offset;
using velkor_trader::ValueError;

// A deal the gateway must hold once the sequence has played. `key` is its key in gw->deals and may
// contain "$P"; the price is the one after any correction.
struct ExpectedDeal {
  const char* key;
  double quantity;
  double price;
};

// One scenario and the state it must end in. Rows run in table order against the same gateway, so
// what they expect of deals and position is the change since the row began.
struct Row {
  const char* name;
  bool answer;           // the simulator fills the order itself too
  const char* sequence;  // the messages after the placement; "$P" is the row's permanent id
  // Compared as a part of the error text, so the start of a long message is enough.
  const char* refused;   // the placement's error holds this; nullptr: placed
  VKOrderStatus status;
  double filled;
  // A negative value skips the check, for a row whose price the simulator sets; 0 is checked like
  // any other price.
  double avg;
  // Exactly the deals the row adds, so an empty list demands that none appear. Not read when
  // `answer` is true.
  std::vector<ExpectedDeal> deals;
  const char* line;  // a console line the row shows (nullptr: none asked)
};

// Puts the permanent id in place of each "$P": with 5001, "0000e0d5.$P.01.01" becomes
// "0000e0d5.5001.01.01". The search starts over after each replacement and still ends, because the
// digits put in never form a new "$P".
std::string with_perm(std::string text, long long perm) {
  for (auto at = text.find("$P"); at != std::string::npos; at = text.find("$P")) {
    text.replace(at, 2, std::to_string(perm));
  }
  return text;
}

class OrderReportsTest : public GatewayTest {};

// For each row: add a rule that scripts the simulator's messages, place one order, wait for a
// marker message behind the script, then compare console, order, deals and position. A failed
// EXPECT lets later rows run, while a failed ASSERT ends the whole test.
TEST_F(OrderReportsTest, TheBooksHoldUnderWhatALiveGatewaySends) {
  start_sim(replayed_market());
  auto gw = make({hk_stock()});
  // No position at the broker reads as 0, so rows can compare numbers before and after.
  const auto position = [&]() -> double {
    const auto p = gw->get_broker_position(hk_stock(), Direction::LONG);
    return p ? p->quantity.to_double() : 0.0;
  };
  // Executions are of 200 shares unless the row says otherwise.
  const Row rows[] = {
      {"correction after the original",
       false,
       R"([{"open_order": {"permId": $P, "status": "Submitted"}},
           {"execution": {"execId": "0000e0d5.$P.01.01", "shares": 200, "price": 6.5}},
           {"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.5, "permId": $P}},
           {"execution": {"execId": "0000e0d5.$P.01.02", "shares": 200, "price": 6.51}},
           {"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.5, "permId": $P}}])",
       nullptr,
       VKOrderStatus::FILLED,
       200,
       6.51,
       {{"0000e0d5.$P.01.01", 200, 6.51}},
       "[process_deal] execId=0000e0d5.$P.01.02 corrects 0000e0d5.$P.01.01"},
      {"correction before the original",
       false,
       R"([{"open_order": {"permId": $P, "status": "Submitted"}},
           {"execution": {"execId": "0000e0d5.$P.01.02", "shares": 200, "price": 6.51}},
           {"execution": {"execId": "0000e0d5.$P.01.01", "shares": 200, "price": 6.5}},
           {"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.51, "permId": $P}}])",
       nullptr,
       VKOrderStatus::FILLED,
       200,
       6.51,
       {{"0000e0d5.$P.01.02", 200, 6.51}},
       "[process_deal] execId=0000e0d5.$P.01.01 ignored: corrected by 0000e0d5.$P.01.02"},
      {"correction twice",
       false,
       R"([{"open_order": {"permId": $P, "status": "Submitted"}},
           {"execution": {"execId": "x$P.01", "shares": 100, "price": 6.5}},
           {"order_status": {"status": "Submitted", "filled": 100, "avgFillPrice": 6.5, "permId": $P}},
           {"execution": {"execId": "x$P.02", "shares": 100, "price": 6.52}},
           {"execution": {"execId": "x$P.02", "shares": 100, "price": 6.52}}])",
       nullptr,
       VKOrderStatus::SUBMITTED,
       100,
       6.52,
       {{"x$P.01", 100, 6.52}},
       nullptr},
      {"late Submitted after Filled",
       false,
       R"([{"execution": {"execId": "e$P.01", "shares": 200, "price": 6.5, "permId": $P}},
           {"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.5, "permId": $P}},
           {"order_status": {"status": "Submitted", "filled": 0, "remaining": 200, "permId": $P}}])",
       nullptr,
       VKOrderStatus::FILLED,
       200,
       6.5,
       {{"e$P.01", 200, 6.5}},
       "status=Submitted filled=0 is older than the order (FILLED filled 200): it stays"},
      {"late Submitted after the simulator's own fill",
       true,
       R"([{"order_status": {"status": "Submitted", "filled": 0, "remaining": 200}}])",
       nullptr,
       VKOrderStatus::FILLED,
       200,
       -1,
       {},
       nullptr},
      {"late PreSubmitted after a part fill",
       false,
       R"([{"order_status": {"status": "Submitted", "filled": 100, "avgFillPrice": 6.5, "permId": $P}},
           {"order_status": {"status": "PreSubmitted", "filled": 0, "permId": $P}}])",
       nullptr,
       VKOrderStatus::SUBMITTED,
       100,
       6.5,
       {},
       nullptr},
      {"Submitted after Cancelled",
       false,
       R"([{"order_status": {"status": "Cancelled", "filled": 0, "permId": $P}},
           {"order_status": {"status": "Submitted", "filled": 0, "permId": $P}}])",
       nullptr,
       VKOrderStatus::CANCELLED,
       0,
       0,
       {},
       nullptr},
      {"Submitted after Inactive",
       false,
       R"([{"order_status": {"status": "Inactive", "filled": 0, "permId": $P}},
           {"order_status": {"status": "PreSubmitted", "filled": 0, "permId": $P}}])",
       nullptr,
       VKOrderStatus::FAILED,
       0,
       0,
       {},
       nullptr},
      {"Cancelled after Filled",
       false,
       R"([{"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.5, "permId": $P}},
           {"order_status": {"status": "Cancelled", "filled": 0, "permId": $P}}])",
       nullptr,
       VKOrderStatus::FILLED,
       200,
       6.5,
       {},
       nullptr},
      {"duplicate Filled",
       false,
       R"([{"execution": {"execId": "d$P.01", "shares": 200, "price": 6.5, "permId": $P}},
           {"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.5, "permId": $P}},
           {"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.5, "permId": $P}}])",
       nullptr,
       VKOrderStatus::FILLED,
       200,
       6.5,
       {{"d$P.01", 200, 6.5}},
       nullptr},
      {"Filled before the execution",
       false,
       R"([{"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.5, "permId": $P}},
           {"execution": {"execId": "f$P.01", "shares": 200, "price": 6.5, "permId": $P}}])",
       nullptr,
       VKOrderStatus::FILLED,
       200,
       6.5,
       {{"f$P.01", 200, 6.5}},
       nullptr},
      {"PendingCancel",
       false,
       R"([{"order_status": {"status": "Submitted", "permId": $P}},
           {"order_status": {"status": "PendingCancel", "permId": $P}}])",
       nullptr,
       VKOrderStatus::UNKNOWN,
       0,
       0,
       {},
       nullptr},
      {"a fill racing a cancel, then 10148",
       false,
       R"([{"order_status": {"status": "Submitted", "permId": $P}},
           {"order_status": {"status": "PendingCancel", "permId": $P}},
           {"execution": {"execId": "r$P.01", "shares": 200, "price": 6.5, "permId": $P}},
           {"order_status": {"status": "Filled", "filled": 200, "avgFillPrice": 6.5, "permId": $P}},
           {"error": {"code": 10148, "message": "OrderId that needs to be cancelled cannot be cancelled, state: Filled."}},
           {"order_status": {"status": "Cancelled", "filled": 0, "permId": $P}}])",
       nullptr,
       VKOrderStatus::FILLED,
       200,
       6.5,
       {{"r$P.01", 200, 6.5}},
       nullptr},
      {"warnings with the order id",
       false,
       R"([{"error": {"code": 10349, "message": "Order TIF was set to DAY based on order preset."}},
           {"error": {"code": 399, "message": "Order Message: Warning: your order will not be placed at the exchange until 2027-01-04 09:30:00 HKT"}},
           {"error": {"code": 404, "message": "Order held while securities are located."}},
           {"error": {"code": 2109, "message": "Order Event Warning: Attribute 'Outside Regular Trading Hours' is ignored."}},
           {"open_order": {"permId": $P, "status": "Submitted"}},
           {"order_status": {"status": "Submitted", "permId": $P}}])",
       nullptr,
       VKOrderStatus::SUBMITTED,
       0,
       0,
       {},
       nullptr},
      {"Order Canceled without a reason",
       false,
       R"([{"order_status": {"status": "Submitted", "permId": $P}},
           {"error": {"code": 202, "message": "Order Canceled - reason:"}},
           {"order_status": {"status": "Cancelled", "permId": $P}}])",
       nullptr,
       VKOrderStatus::CANCELLED,
       0,
       0,
       {},
       nullptr},
      {"refusal 201",
       false,
       R"([{"error": {"code": 201, "message": "Order rejected - reason: no trading permissions"}}])",
       "(error 201: Order rejected - reason: no trading permissions)",
       VKOrderStatus::FAILED,
       0,
       0,
       {},
       nullptr},
      {"refusal 434",
       false,
       R"([{"error": {"code": 434, "message": "The order size cannot be zero."}}])",
       "(error 434: The order size cannot be zero.)",
       VKOrderStatus::FAILED,
       0,
       0,
       {},
       nullptr},
      {"refusal 202 with a reason",
       false,
       R"([{"error": {"code": 202, "message": "Order Canceled - reason: outside price limits"}}])",
       "(error 202: Order Canceled - reason: outside price limits)",
       VKOrderStatus::FAILED,
       0,
       0,
       {},
       nullptr},
      {"refusal 110",
       false,
       R"([{"error": {"code": 110, "message": "The price does not conform to the minimum price variation for this contract."}}])",
       "(error 110: The price does not conform",
       VKOrderStatus::FAILED,
       0,
       0,
       {},
       nullptr},
      {"refusal 10147, then a late Inactive with its permId",
       false,
       R"([{"error": {"code": 10147, "message": "OrderId 0 that needs to be cancelled is not found."}},
           {"order_status": {"status": "Submitted", "permId": $P}}])",
       "(error 10147: OrderId 0 that needs",
       VKOrderStatus::FAILED,
       0,
       0,
       {},
       nullptr},
  };

  // Both counters go up before use, so the first row has 5001 and 90001. They must differ in every
  // row: execution ids are built from the first, and wait_for() searches the whole console, where
  // a repeated marker would match the line of an earlier row.
  long long perm = 5000;
  long sentinel = 90000;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ++perm;
    ++sentinel;
    // Taken anew for each row, because the row that the simulator fills itself leaves 200 more
    // shares for those after it.
    const double held_before = position();
    const auto deals_before = gw->deals.size();
    // The report on an unknown order at the end marks when the loop has passed the sequence.
    auto sequence = Json::parse(with_perm(row.sequence, perm));
    // The marker names its own orderId, which the messages of the rows leave out, and a permId
    // that no row uses, so it cannot touch the order under test.
    sequence.push_back(
        Json{{"order_status", {{"orderId", sentinel}, {"status", "Submitted"}, {"permId", 1}}}});
    // One use per rule: the next placement must meet the rule of its own row and not this one
    // again.
    auto r = Json{{"on", "placeOrder"}, {"times", 1}, {"answer", row.answer}, {"send", sequence}};
    if (!row.answer) {
      // The permanent id first, unless the row is about a refusal before one.
      if (!row.refused && sequence.front().begin().key() != "open_order") {
        // `r` holds a copy of the sequence by now, so the insertion has to go into r["send"]; a
        // change to `sequence` would not be sent.
        r["send"].insert(r["send"].begin(),
                         Json{{"open_order", {{"permId", perm}, {"status", "PreSubmitted"}}}});
      }
    }
    // Must be in place before place_order(), since the placement is what sets it off.
    sim->add_rule(twssim::Rule::from_json(r));

    Order request;
    request.security = hk_stock();
    request.direction = Direction::LONG;
    request.offset = Offset::OPEN;
    request.order_type = OrderType::MARKET;
    request.quantity = 200;
    Live<Order> order(request);
    std::optional<std::string> orderid;
    // Either outcome is checked: a return is right only for a row without `refused`, a ValueError
    // only for a row with it.
    try {
      orderid = gw->place_order(order);
      EXPECT_EQ(row.refused, nullptr) << "placed";
    } catch (const ValueError& e) {
      // ASSERT and not EXPECT, because the next line would otherwise search for a null pointer.
      ASSERT_NE(row.refused, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(row.refused), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("TWS refused order "), std::string::npos) << e.what();
    }
    // Needed after a refusal as well: place_order() may throw while messages are still to come,
    // such as the Submitted that follows error 10147. The order is read only once these have been
    // handled.
    ASSERT_TRUE(console.wait_for(fmt("orderId=", sentinel, " status=Submitted")));
    if (row.line) {
      // No wait is needed, as the marker came after whatever printed the line. The search covers
      // the console of earlier rows too, so the line of a new row should hold "$P" or words that
      // no earlier row prints.
      EXPECT_FALSE(console.matching(with_perm(row.line, perm)).empty()) << row.line;
    }

    // A single snapshot, so status, quantity and price are compared as they stood at one moment.
    const Order now = order.get();
    // A report that is behind the order must not pull it back: Filled stays FILLED after a late
    // Submitted or Cancelled, and an order refused with 10147 stays FAILED after a Submitted.
    // Inactive counts as FAILED, and PendingCancel as UNKNOWN.
    EXPECT_EQ(now.status, row.status);
    // A correction replaces and does not add: in "correction twice" three executions of 100 shares
    // leave 100 filled, not 300. A status alone can also set the quantity, as in the part fill of
    // 100 without any execution.
    EXPECT_EQ(now.filled_quantity, velkor_trader::Quantity::from_double(row.filled));
    if (row.avg >= 0) {
      // The corrected deal outweighs the status: in the first row the last Filled still reports
      // 6.5, yet the order must show 6.51. Without an execution the average comes from the status.
      EXPECT_DOUBLE_EQ(now.filled_avg_price, row.avg);
    }
    if (row.answer) {
      // The simulator's own fill is not tied to the marker, so deals and position are polled. Any
      // rise in deals will do, as the row does not say how many there are.
      ASSERT_TRUE(eventually([&] { return gw->deals.size() > deals_before; }));
      ASSERT_TRUE(eventually([&] { return position() == held_before + 200; }))
          << "position " << position();
    } else {
      // The exact count catches a correction or a repeat booked as a second deal: the first row
      // sends two executions and may add only one. Rows with a Filled status but no execution must
      // add none.
      EXPECT_EQ(gw->deals.size(), deals_before + row.deals.size());
      for (const auto& d : row.deals) {
        // A corrected deal keeps the key it was first stored under: "x5003.01" holds the price of
        // "x5003.02". When the correction comes first, its own id is the key and the original adds
        // nothing.
        const auto deal = gw->deals.try_get(with_perm(d.key, perm));
        ASSERT_TRUE(deal) << d.key;
        EXPECT_EQ(deal->filled_quantity, velkor_trader::Quantity::from_double(d.quantity));
        EXPECT_DOUBLE_EQ(deal->filled_avg_price, d.price);
        // Deals carry the permanent id as their order id, even where the execution came without a
        // permId and only the open_order before it gave one.
        EXPECT_EQ(deal->orderid, std::to_string(perm));
      }
      EXPECT_EQ(position(), held_before) << "scripted reports move no position at the broker";
    }
  }
}

}  // namespace
}  // namespace brokerlink::testing
