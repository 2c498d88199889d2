// Field lists: exact request bytes where the order is known from the wire, and full
// write-then-read round trips of the long records, which catch a list whose reading
// depends on something the writer does not send.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "tws/fields/walk.h"
#include "tws/records/records.h"
#include "tws/tests/frames.h"
#include "tws/tests/sample_records.h"
#include "tws/wire/reader.h"
#include "tws/wire/writer.h"

namespace tws {
namespace {

using testing::fields_of;
using Fields = std::vector<std::string>;

// The message id goes in first because walk starts at the field after it, so expected lists open
// with the id and go on with the record's own fields. The record is taken by value, which gives
// walk an object of its own to work on. Passing an older version yields the layout that server
// version gets.
template <class M>
Fields encode(int msg_id, M m, int version = kMaxClientVersion) {
  wire::Writer w;
  w.begin();
  w(msg_id);
  fields::walk(w, m, version);
  return fields_of(w.payload());
}

// Writer and reader run the same walk at the same version, and no message id is written, so
// reading starts at the record's first field. The at_end check catches a reader that takes fewer
// fields than were written; wrong values are left for the caller to compare. It is an EXPECT
// because gtest's ASSERT macros can't be used in a function that returns a value.
template <class M>
M round_trip(M m, int version = kMaxClientVersion) {
  wire::Writer w;
  w.begin();
  fields::walk(w, m, version);
  wire::Reader r(w.payload());
  M back{};
  fields::walk(r, back, version);
  EXPECT_TRUE(r.at_end()) << "reader left fields unread";
  return back;
}

// Only four members are set. The others keep their defaults, which show up in the expected lists
// as "0" or an empty field around AAPL, STK, SMART and USD.
Contract aapl() {
  Contract c;
  c.symbol = "AAPL";
  c.secType = "STK";
  c.exchange = "SMART";
  c.currency = "USD";
  return c;
}

// A day limit order to buy 100 AAPL, as order 42.
fields::PlaceOrder limit_buy_order(double lmt_price) {
  fields::PlaceOrder m;
  m.orderId = 42;
  m.contract = aapl();
  m.order = testing::limit_buy();
  m.order.lmtPrice = lmt_price;
  return m;
}

// An order message reads back with its contract, order and (where it has one) order state
// as written.
template <class M>
void expect_order_round_trip(const M& m) {
  const M back = round_trip(m);
  EXPECT_EQ(back.contract, m.contract);
  EXPECT_EQ(back.order, m.order);
  // The requires test lets one template serve messages with and without an orderState; for those
  // without it the comparison is not compiled at all.
  if constexpr (requires { m.orderState; }) {
    EXPECT_EQ(back.orderState, m.orderState);
  }
}

TEST(RequestFields, MarketDataRequestInWireOrder) {
  fields::ReqMktData m;
  m.reqId = 1001;
  // The contract is flattened into the message between the request id and the tick list, with its
  // unset members still holding their places. Dropping one would shift everything after it.
  m.contract = aapl();
  m.genericTickList = "233";
  EXPECT_EQ(encode(OUT::REQ_MKT_DATA, m),
            (Fields{"1",     "11", "1001", "0", "AAPL", "STK", "",    "0", "",  "",
                    "SMART", "",   "USD",  "",  "",     "0",   "233", "0", "0", ""}));
}

TEST(RequestFields, HistoricalDataRequestInWireOrder) {
  fields::ReqHistoricalData m;
  m.reqId = 7;
  m.contract = aapl();
  m.endDateTime = "20240102 10:00:00 Asia/Hong_Kong";
  // The duration is set before the bar size here but travels after it: the wire has the end time,
  // then "1 min", then "3600 S". The expected list pins that order.
  m.durationStr = "3600 S";
  m.barSizeSetting = "1 min";
  m.whatToShow = "TRADES";
  // A tag list becomes a single field of tag=value pairs, each closed by a semicolon, so {a, b} is
  // written as "a=b;". An empty list still takes a field, as the last one of the market data
  // request shows.
  m.chartOptions = {{"a", "b"}};
  EXPECT_EQ(
      encode(OUT::REQ_HISTORICAL_DATA, m),
      (Fields{
          "20",    "7",      "0", "AAPL",   "STK", "",  "0",   "",
          "",      "SMART",  "",  "USD",    "",    "",  "0",   "20240102 10:00:00 Asia/Hong_Kong",
          "1 min", "3600 S", "0", "TRADES", "1",   "0", "a=b;"}));
}

TEST(RequestFields, RealtimeBarsContractDetailsAndAccountRequests) {
  fields::ReqRealTimeBars bars;
  bars.reqId = 9;
  bars.contract = aapl();
  // The "5" ahead of MIDPOINT in the expected list is not set here; it comes from the message's
  // default.
  bars.whatToShow = "MIDPOINT";
  EXPECT_EQ(encode(OUT::REQ_REAL_TIME_BARS, bars),
            (Fields{"50", "3", "9", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "",
                    "5", "MIDPOINT", "0", ""}));
  fields::ReqContractDetails cd;
  cd.reqId = 3;
  cd.contract = aapl();
  EXPECT_EQ(encode(OUT::REQ_CONTRACT_DATA, cd),
            (Fields{"9", "8", "3", "0", "AAPL", "STK", "", "0", "", "", "SMART", "", "USD", "", "",
                    "0", "", "", ""}));
  fields::ReqAccountUpdates acct;
  // Booleans travel as digits, so true is the "1" just before the account code.
  acct.subscribe = true;
  acct.acctCode = "DU123";
  EXPECT_EQ(encode(OUT::REQ_ACCT_DATA, acct), (Fields{"6", "2", "1", "DU123"}));
}

TEST(RequestFields, CancelOrderFollowsTheServerVersion) {
  struct Case {
    int version;
    Fields expected;
  };
  // The operator is set in each case but appears only at 193, so the first two rows also prove
  // that it is left out for older servers. The "1" after the message id is present at 186 and 188
  // and gone at 193, which moves the order id one place forward.
  const Case cases[] = {
      {186, {"4", "1", "12", "T1"}},
      {188, {"4", "1", "12", "T1", "", "", ""}},  // the short-lived RFQ fields
      {193, {"4", "12", "T1", "op", ""}},
  };
  for (const auto& c : cases) {
    fields::CancelOrder m;
    m.orderId = 12;
    m.orderCancel.manualOrderCancelTime = "T1";
    m.orderCancel.extOperator = "op";
    EXPECT_EQ(encode(OUT::CANCEL_ORDER, m, c.version), c.expected) << c.version;
  }
}

TEST(RequestFields, PlainLimitOrderOpensAndEndsAsTheWireExpects) {
  // A price with three decimals shows that the text is written in full: 10.006 must not come out
  // as 10.01.
  fields::PlaceOrder m = limit_buy_order(10.006);
  // This makes one flag in a run of zeros a "1", so that swapping it with a neighbour changes the
  // list.
  m.order.outsideRth = true;
  const Fields f = encode(OUT::PLACE_ORDER, m);
  const Fields head{"3", "42", "0", "AAPL", "STK", "",    "0",   "",       "",  "SMART", "", "USD",
                    "",  "",   "",  "",     "BUY", "100", "LMT", "10.006", "",  "DAY",   "", "",
                    "",  "0",  "",  "1",    "0",   "0",   "0",   "0",      "0", "1",     "0"};
  // This has to be an ASSERT: with fewer fields than head, the iterator arithmetic below would run
  // past the end of the list.
  ASSERT_GE(f.size(), head.size());
  EXPECT_EQ(Fields(f.begin(), f.begin() + static_cast<long>(head.size())), head);
  // Customer account, professional customer, include overnight, manual order indicator.
  EXPECT_EQ(Fields(f.end() - 4, f.end()), (Fields{"", "0", "0", ""}));
}

// The adjusted-order prices travel as the unset number, as the broker's own clients write
// them (an empty field may be read as 0 by TWS); the server side reads that text and an
// empty field (as other clients write it) both as unset, and a set price as itself.
TEST(RequestFields, AdjustedOrderPricesGoOutAsTheUnsetNumberAndReadBackEitherWay) {
  fields::PlaceOrder m = limit_buy_order(10);
  Fields f = encode(OUT::PLACE_ORDER, m);
  // adjustedOrderType, then the five prices, then adjustableTrailingUnit, 21 fields before
  // the end at this version.
  const auto first = f.end() - 27;
  // These neighbours anchor the offset. Counting back 27 covers five prices, the trailing unit and
  // the 21 fields after it; a field added to or removed from that tail means the offset must
  // change too.
  EXPECT_EQ(*(first - 1), "");
  EXPECT_EQ(Fields(first, first + 5), Fields(5, "1.7976931348623157e+308"));
  EXPECT_EQ(*(first + 5), "0");

  struct Case {
    const char* text;
    double read;
  };
  // The max double is accepted with either exponent spelling. The "0" row matters as much as the
  // empty one: a real zero must stay zero and not turn into unset.
  const Case cases[] = {
      {"1.7976931348623157e+308", UNSET_DOUBLE},
      {"1.7976931348623157E308", UNSET_DOUBLE},
      {"", UNSET_DOUBLE},
      {"5.5", 5.5},
      {"0", 0},
  };
  for (const auto& c : cases) {
    // The same five slots are overwritten for each case. The list keeps its size, so the iterator
    // stays valid throughout.
    std::fill(first, first + 5, c.text);
    // The message id is skipped, since the field function starts at the order id.
    const std::string p = testing::payload_of(Fields(f.begin() + 1, f.end()));
    wire::Reader r(p);
    fields::PlaceOrder back;
    fields::place_order_fields(r, back, kMaxClientVersion);
    EXPECT_TRUE(r.at_end()) << c.text;
    const Order& o = back.order;
    for (double v : {o.triggerPrice, o.lmtPriceOffset, o.adjustedStopPrice,
                     o.adjustedStopLimitPrice, o.adjustedTrailingAmount})
      EXPECT_EQ(v, c.read) << "'" << c.text << "'";
    // The limit price comes before the replaced fields and must be unaffected by them.
    EXPECT_EQ(o.lmtPrice, 10) << c.text;
  }
}

TEST(RequestFields, PositionAccountMultiAndPnLRequestsInWireOrder) {
  fields::VersionOnly positions;
  EXPECT_EQ(encode(OUT::REQ_POSITIONS, positions), (Fields{"61", "1"}));
  fields::ReqAccountUpdatesMulti multi;
  multi.reqId = 11;
  multi.account = "DU1";
  multi.ledgerAndNLV = true;
  EXPECT_EQ(encode(OUT::REQ_ACCOUNT_UPDATES_MULTI, multi),
            (Fields{"76", "1", "11", "DU1", "", "1"}));
  // The generic cancel carries a "1" before the request id, while the PnL messages below go
  // straight from message id to request id.
  fields::CancelById cancel_multi;
  cancel_multi.reqId = 11;
  EXPECT_EQ(encode(OUT::CANCEL_ACCOUNT_UPDATES_MULTI, cancel_multi), (Fields{"77", "1", "11"}));
  fields::ReqPnL pnl;
  pnl.reqId = 12;
  pnl.account = "DU1";
  EXPECT_EQ(encode(OUT::REQ_PNL, pnl), (Fields{"92", "12", "DU1", ""}));
  fields::ReqPnLSingle single;
  single.reqId = 13;
  single.account = "DU1";
  single.modelCode = "m";
  single.conId = 265598;
  EXPECT_EQ(encode(OUT::REQ_PNL_SINGLE, single), (Fields{"94", "13", "DU1", "m", "265598"}));
  fields::CancelPnL cancel;
  cancel.reqId = 13;
  EXPECT_EQ(encode(OUT::CANCEL_PNL_SINGLE, cancel), (Fields{"95", "13"}));
}

TEST(RecordFields, RichOrderSurvivesARoundTrip) {
  fields::PlaceOrder m;
  m.orderId = 77;
  m.contract = aapl();
  // In the TWS protocol combo legs, their prices and the routing parameters belong to BAG
  // contracts, so this type is needed for them to make the trip.
  m.contract.secType = "BAG";
  m.contract.comboLegs = {{1, 1, "BUY", "SMART", 0, 0, "", -1},
                          {2, 2, "SELL", "SMART", 1, 2, "X", 0}};
  m.contract.deltaNeutralContract = DeltaNeutralContract{5, 0.5, 101.25};
  Order& o = m.order;
  o.action = "SELL";
  o.totalQuantity = Decimal::parse("0.5");
  // The order type, like the delta-neutral type, scale increment, hedge type and algo name below,
  // switches on further fields in the TWS protocol. Clearing one of them would leave its dependent
  // values unsent and the comparison would fail.
  o.orderType = "PEG BEST";
  o.lmtPrice = 9.99;
  // One entry per combo leg, the second without a price, so that an unset price is tested beside a
  // set one.
  o.orderComboLegs = {{1.5}, {UNSET_DOUBLE}};
  o.smartComboRoutingParams = {{"NonGuaranteed", "1"}};
  o.deltaNeutralOrderType = "LMT";
  o.deltaNeutralConId = 9;
  o.deltaNeutralShortSale = true;
  o.scalePriceIncrement = 0.25;
  o.scaleAutoReset = true;
  o.scaleInitPosition = 3;
  o.hedgeType = "D";
  o.hedgeParam = "0.5";
  o.algoStrategy = "Adaptive";
  o.algoParams = {{"adaptivePriority", "Normal"}};
  o.orderMiscOptions = {{"x", "y"}};
  // Two condition types with different members follow each other, so a reader that takes the wrong
  // number of fields for the first one misreads the second.
  OrderCondition price;
  price.type = OrderCondition::Price;
  price.value = "101.5";
  price.conId = 265598;
  price.exchange = "SMART";
  price.triggerMethod = 2;
  OrderCondition exec;
  exec.type = OrderCondition::Execution;
  exec.conjunctionConnection = "o";
  exec.secType = "STK";
  exec.exchange = "SMART";
  exec.symbol = "IBM";
  o.conditions = {price, exec};
  o.conditionsCancelOrder = true;
  o.minCompeteSize = 100;
  // Infinity is the TWS API's value for competing up to the midpoint, and the two mid offsets
  // below go with it.
  o.competeAgainstBestOffset = std::numeric_limits<double>::infinity();
  o.midOffsetAtWhole = 0.01;
  o.midOffsetAtHalf = 0.005;
  o.manualOrderIndicator = 1;
  o.includeOvernight = true;

  expect_order_round_trip(m);
}

TEST(RecordFields, OpenOrderWithStateSurvivesARoundTrip) {
  fields::OpenOrder m;
  m.contract = aapl();
  m.contract.conId = 265598;
  m.contract.comboLegsDescrip = "legs";
  m.order.orderId = 5;
  // Too large for 32 bits, so a narrowing anywhere on the way would show.
  m.order.permId = 1234567890123LL;
  m.order.clientId = 3;
  m.order.action = "BUY";
  m.order.totalQuantity = Decimal::parse("12.7");
  m.order.orderType = "STP";
  m.order.auxPrice = 99.5;
  m.order.trailStopPrice = 98;
  m.order.softDollarTier = {"n", "v", "d"};
  m.order.bondAccruedInterest = "1.2";
  m.orderState.status = "Submitted";
  m.orderState.commissionAndFees = 1.25;
  m.orderState.commissionAndFeesCurrency = "USD";
  expect_order_round_trip(m);
}

TEST(RecordFields, CompletedOrderSurvivesARoundTrip) {
  fields::CompletedOrder m;
  m.contract = aapl();
  m.order.action = "SELL";
  m.order.totalQuantity = Decimal::parse("5");
  m.order.orderType = "LMT";
  m.order.lmtPrice = 101.5;
  // Just above the signed 32-bit limit of 2147483647, for the same reason.
  m.order.permId = 3000000000LL;
  m.order.deltaNeutralOrderType = "MKT";
  m.order.deltaNeutralConId = 4;
  m.order.filledQuantity = Decimal::parse("5");
  m.order.parentPermId = 17;
  m.orderState.status = "Filled";
  m.orderState.completedTime = "20240102 10:00:00";
  m.orderState.completedStatus = "Filled Size: 5";
  expect_order_round_trip(m);
}

TEST(RecordFields, ContractDataCarriesEveryDetailField) {
  fields::ContractData m;
  m.reqId = 11;
  ContractDetails& d = m.details;
  d.contract = aapl();
  // The fund fields set further down travel only for this security type in the TWS protocol.
  d.contract.secType = "FUND";
  d.contract.conId = 8;
  d.contract.lastTradeDateOrContractMonth = "20240315";
  d.contract.lastTradeDate = "20240315";
  d.contract.multiplier = "100";
  d.contract.primaryExchange = "NASDAQ";
  d.lastTradeTime = "16:00 US/Eastern";
  d.marketName = "NMS";
  d.minTick = 0.01;
  d.longName = "APPLE INC";
  d.timeZoneId = "US/Eastern";
  d.tradingHours = "20240102:0930-20240102:1600";
  d.liquidHours = "20240102:0930-20240102:1600";
  d.secIdList = {{"ISIN", "US0378331005"}};
  d.minSize = Decimal::parse("0.0001");
  d.sizeIncrement = Decimal::parse("0.0001");
  d.suggestedSizeIncrement = Decimal::parse("100");
  d.fundName = "F";
  d.fundClosed = true;
  d.fundAssetType = "equity";
  d.ineligibilityReasonList = {{"1", "not allowed"}};
  const fields::ContractData back = round_trip(m);
  EXPECT_EQ(back.reqId, 11);
  // Whole records are compared, but a member left at its default matches even when it is never
  // sent. A new detail field therefore needs a distinct value above to be covered.
  EXPECT_EQ(back.details, d);
}

TEST(RecordFields, ExecutionAndCommissionSurviveARoundTrip) {
  fields::ExecutionData m;
  m.reqId = -1;
  m.contract = aapl();
  m.execution.orderId = 5;
  m.execution.execId = "0001.01";
  m.execution.time = "20240102 10:00:00";
  m.execution.side = "BOT";
  m.execution.shares = Decimal::parse("100");
  m.execution.price = 187.5;
  m.execution.permId = 99;
  m.execution.cumQty = Decimal::parse("100");
  m.execution.avgPrice = 187.5;
  m.execution.pendingPriceRevision = true;
  const fields::ExecutionData back = round_trip(m);
  EXPECT_EQ(back.contract, m.contract);
  EXPECT_EQ(back.execution, m.execution);

  fields::CommissionAndFees c;
  // The unset yield returns as unset only because it is written as the max text; an empty field
  // would be read as 0, as the next test shows.
  c.report = {"0001.01", 1.05, "USD", UNSET_DOUBLE, UNSET_DOUBLE, 0};
  EXPECT_EQ(round_trip(c).report, c.report);
}

TEST(RecordFields, CommissionReadsEmptyAsZeroAndTheMaxTextAsUnset) {
  const std::string p = testing::payload_of({"1", "x.01", "2.25", "USD", "-125.5", "", "20270101"});
  wire::Reader r(p);
  fields::CommissionAndFees m;
  fields::commission_and_fees_fields(r, m, kMaxClientVersion);
  EXPECT_EQ(m.report.realizedPNL, -125.5);
  // Here an empty field means zero, unlike the adjusted order prices, where it means unset.
  EXPECT_EQ(m.report.yield, 0.0);
  EXPECT_EQ(m.report.yieldRedemptionDate, 20270101);

  const std::string unset =
      testing::payload_of({"1", "x.01", "2.25", "USD", "1.7976931348623157E308", "0", "0"});
  wire::Reader r2(unset);
  // The second read goes into the same record, so the unset value has to replace the -125.5 left
  // by the first.
  fields::commission_and_fees_fields(r2, m, kMaxClientVersion);
  EXPECT_EQ(m.report.realizedPNL, UNSET_DOUBLE);
  // The simulator writes an unset realized PnL as the max text, never as an empty field.
  wire::Writer w;
  w.begin();
  fields::commission_and_fees_fields(w, m, kMaxClientVersion);
  // No message id was written, so index 4 is the realized PnL. The text read with "E308" is
  // written back in the "e+308" form.
  EXPECT_EQ(fields_of(w.payload()).at(4), "1.7976931348623157e+308");
}

TEST(RecordText, RenderingsNameTheFieldsThatAreSet) {
  Order o;
  o.action = "BUY";
  o.totalQuantity = Decimal::parse("100");
  o.orderType = "MKT";
  const std::string text = to_string(o);
  EXPECT_NE(text.find("action=BUY"), std::string::npos) << text;
  EXPECT_NE(text.find("totalQuantity=100"), std::string::npos) << text;
  // An unset price holds the max double, which would only clutter the text.
  EXPECT_EQ(text.find("lmtPrice"), std::string::npos) << "unset prices are left out: " << text;
  EXPECT_NE(to_string(aapl()).find("symbol=AAPL"), std::string::npos);
}

TEST(RecordText, RecordsStreamAsTheirRendering) {
  BarData bar;
  bar.date = "20261222";
  bar.barCount = 3;
  TickAttrib attrib;
  attrib.pastLimit = true;
  std::ostringstream os;
  os << aapl() << '|' << bar << '|' << attrib;
  // Streaming must add nothing of its own, so the separators sit directly between the three
  // renderings.
  EXPECT_EQ(os.str(), to_string(aapl()) + "|" + to_string(bar) + "|" + to_string(attrib));
}

}  // namespace
}  // namespace tws
