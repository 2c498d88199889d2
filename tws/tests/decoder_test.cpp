// Decoding incoming messages into callbacks, from payloads as TWS sends them at 193.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "tws/fields/walk.h"
#include "tws/messages/decoder.h"
#include "tws/messages/tick_price_reader.h"
#include "tws/tests/frames.h"
#include "tws/tests/recording_wrapper.h"
#include "tws/wire/reader.h"
#include "tws/wire/writer.h"

namespace tws {
namespace {

using testing::payload_of;
using Calls = std::vector<std::string>;

// `m` as the server writes it: the id, then the message's field list.
template <class M>
std::string payload_of_message(int msg_id, M& m) {
  // Uses the writer in its required order: begin, the message id, the fields, then the payload.
  // `m` is not const because the same walk also serves to fill records when reading.
  wire::Writer w;
  w.begin();
  w(msg_id);
  fields::walk(w, m, kMaxClientVersion);
  // Copied out, because the writer ends with this function.
  return std::string(w.payload());
}

// Writes the record and decodes it straight away. The payload is a temporary that lasts until
// dispatch returns, so what a test wants to keep has to be copied inside the callback.
template <class M>
void dispatch_message(messages::Decoder& decoder, int msg_id, M& m) {
  decoder.dispatch(payload_of_message(msg_id, m));
}

// A decoder together with the wrapper it calls, which is declared first so that it exists before
// the decoder and outlives it.
struct Decoded {
  testing::RecordingWrapper wrapper;
  messages::Decoder decoder{wrapper};
  Calls feed(const std::vector<std::string>& fields) {
    // Only this message's calls are returned. The decoder itself is not reset, so several feeds to
    // one object also show whether anything is carried over.
    wrapper.clear();
    decoder.dispatch(payload_of(fields));
    return wrapper.calls();
  }
};

TEST(Decoder, MessagesBecomeTheirCallbacks) {
  struct Case {
    const char* name;
    // The whole message with its id first. Some kinds have a version next and some do not, which
    // is why the second field differs in meaning from case to case.
    std::vector<std::string> fields;
    // The expected calls as the recording wrapper prints them. It does not print everything: the
    // empty text near the end of the order status leaves no trace in its record.
    Calls calls;
  };
  // Records follow the callback's parameter order, not the order on the wire. The bar update sends
  // count 3, then open 1, close 4, high 5, low 0.5, average 2.5 and volume 100, and is printed as
  // 1 5 0.5 4 100 2.5 3. Attribute masks print one character per bit: for trades, mask 2 becomes
  // -U and mask 1 becomes P-.
  const Case cases[] = {
      {"tick size", {"2", "6", "5", "0", "300"}, {"tickSize 5 0 300"}},
      {"tick generic", {"45", "6", "5", "49", "0"}, {"tickGeneric 5 49 0"}},
      {"tick string", {"46", "6", "5", "45", "1700000000"}, {"tickString 5 45 1700000000"}},
      {"tick req params", {"81", "5", "0.01", "9c0001", "3"}, {"tickReqParams 5 0.01 9c0001 3"}},
      {"market data type", {"58", "1", "5", "3"}, {"marketDataType 5 3"}},
      {"snapshot end", {"57", "1", "5"}, {"tickSnapshotEnd 5"}},
      {"order status",
       {"3", "12", "Filled", "100", "0", "187.5", "1234567890123", "0", "187.5", "7", "", "0"},
       {"orderStatus 12 Filled 100 0 187.5 1234567890123 0 187.5 7 0"}},
      {"next valid id", {"9", "1", "42"}, {"nextValidId 42"}},
      {"managed accounts", {"15", "1", "DU1,DU2"}, {"managedAccounts DU1,DU2"}},
      {"current time", {"49", "1", "1700000000"}, {"currentTime 1700000000"}},
      {"account value",
       {"6", "2", "NetLiquidation", "1000.5", "USD", "DU1"},
       {"updateAccountValue NetLiquidation 1000.5 USD DU1"}},
      {"portfolio",
       {"7",   "8",    "265598", "AAPL", "STK",   "",     "0",   "",   "",  "NASDAQ",
        "USD", "AAPL", "NMS",    "10",   "187.5", "1875", "180", "75", "0", "DU1"},
       {"updatePortfolio AAPL NMS 10 187.5 1875 180 75 0 DU1"}},
      {"account time", {"8", "1", "10:00"}, {"updateAccountTime 10:00"}},
      {"account end", {"54", "1", "DU1"}, {"accountDownloadEnd DU1"}},
      {"account summary",
       {"63", "1", "4", "DU1", "NetLiquidation", "5", "USD"},
       {"accountSummary 4 DU1 NetLiquidation 5 USD"}},
      {"account summary end", {"64", "1", "4"}, {"accountSummaryEnd 4"}},
      {"position",
       {"61", "3", "DU1", "265598", "AAPL", "STK", "", "0", "", "", "NASDAQ", "USD", "AAPL", "NMS",
        "-12.5", "187.25"},
       {"position DU1 AAPL NMS -12.5 187.25"}},
      {"position end", {"62", "1"}, {"positionEnd"}},
      {"account update multi",
       {"73", "1", "11", "DU1", "", "NetLiquidation", "1000.5", "USD"},
       {"accountUpdateMulti 11 DU1 NetLiquidation 1000.5 USD"}},
      {"account update multi end", {"74", "1", "11"}, {"accountUpdateMultiEnd 11"}},
      // No version field; a figure TWS cannot work out comes as the unset-double text.
      {"pnl",
       {"94", "12", "-25.5", "1.7976931348623157E308", "0"},
       {"pnl 12 -25.5 1.7976931348623157e+308 0"}},
      {"pnl single",
       {"95", "13", "100", "12.5", "40", "0", "18765"},
       {"pnlSingle 13 100 12.5 40 0 18765"}},
      {"contract end", {"52", "1", "3"}, {"contractDetailsEnd 3"}},
      {"exec end", {"55", "1", "3"}, {"execDetailsEnd 3"}},
      {"open order end", {"53", "1"}, {"openOrderEnd"}},
      {"commission",
       {"59", "1", "0001.01", "1.05", "USD", "", "", ""},
       {"commissionAndFeesReport 0001.01 1.05"}},
      {"realtime bar",
       {"50", "3", "8", "1700000000", "1.5", "2", "1", "1.75", "1200", "1.6", "12"},
       {"realtimeBar 8 1700000000 1.5 2 1 1.75 1200 1.6 12"}},
      {"bar update (open close high low wap volume)",
       {"90", "7", "3", "20240102 10:01:00", "1", "4", "5", "0.5", "2.5", "100"},
       {"historicalDataUpdate 7 20240102 10:01:00 1 5 0.5 4 100 2.5 3"}},
      {"depth row",
       {"12", "1", "7", "2", "1", "0", "187.5", "300"},
       {"updateMktDepth 7 2 1 0 187.5 300"}},
      {"depth row with its venue",
       {"13", "1", "7", "0", "NYSE", "0", "1", "187.49", "50", "1"},
       {"updateMktDepthL2 7 0 NYSE 0 1 187.49 50 1"}},
      {"tick-by-tick last, unreported",
       {"99", "9", "1", "1700000000", "187.5", "100", "2", "NASDAQ", ""},
       {"tickByTickAllLast 9 1 1700000000 187.5 100 -U NASDAQ"}},
      {"tick-by-tick all last, past limit",
       {"99", "9", "2", "1700000001", "187.5", "5", "1", "ARCA", "T"},
       {"tickByTickAllLast 9 2 1700000001 187.5 5 P- ARCA T"}},
      {"tick-by-tick bid and ask",
       {"99", "9", "3", "1700000002", "187.49", "187.5", "10", "20", "3"},
       {"tickByTickBidAsk 9 1700000002 187.49 187.5 10 20 LH"}},
      {"tick-by-tick midpoint",
       {"99", "9", "4", "1700000003", "187.495"},
       {"tickByTickMidPoint 9 1700000003 187.495"}},
      {"head timestamp", {"88", "3", "20000103-14:30:00"}, {"headTimestamp 3 20000103-14:30:00"}},
      {"user info", {"107", "4", ""}, {"userInfo 4"}},
      {"scanner parameters", {"19", "1", "<xml/>"}, {"scannerParameters <xml/>"}},
      // The lists come as TWS sends them; the callback takes them as sets: ordered, once each.
      {"option parameters",
       {"75", "5", "SMART", "265598", "AAPL", "100", "2", "20270219", "20270115", "3", "200", "190",
        "200"},
       {"securityDefinitionOptionalParameter 5 SMART 265598 AAPL 100 {20270115,20270219} "
        "{190,200}"}},
      {"option parameters end", {"76", "5"}, {"securityDefinitionOptionalParameterEnd 5"}},
      {"error: version, id, code, text, reject json; no time at 193",
       {"4", "2", "12", "201", "Order rejected", "{\"x\":1}"},
       {"error 12 0 201 Order rejected {\"x\":1}"}},
  };
  for (const auto& c : cases) {
    // A new decoder for each case, so that no case can pass thanks to what an earlier one left
    // behind.
    Decoded d;
    EXPECT_EQ(d.feed(c.fields), c.calls) << c.name;
  }
}

TEST(Decoder, PriceTickBringsItsSizeTickAfterIt) {
  struct Case {
    int price_tick;
    // Negative when the price type has no size of its own, as for close and high; then tickPrice
    // must come alone.
    int size_tick;  // -1: none
  };
  // Live and delayed prices each have their own size types, so a delayed bid must not come with
  // the live bid size.
  const Case cases[] = {{TickTypeEnum::BID, TickTypeEnum::BID_SIZE},
                        {TickTypeEnum::ASK, TickTypeEnum::ASK_SIZE},
                        {TickTypeEnum::LAST, TickTypeEnum::LAST_SIZE},
                        {TickTypeEnum::DELAYED_BID, TickTypeEnum::DELAYED_BID_SIZE},
                        {TickTypeEnum::DELAYED_ASK, TickTypeEnum::DELAYED_ASK_SIZE},
                        {TickTypeEnum::DELAYED_LAST, TickTypeEnum::DELAYED_LAST_SIZE},
                        {TickTypeEnum::CLOSE, -1},
                        {TickTypeEnum::HIGH, -1}};
  for (const auto& c : cases) {
    Decoded d;
    const std::string t = std::to_string(c.price_tick);
    Calls expected{"tickPrice 5 " + t + " 9.99 AP-"};
    if (c.size_tick >= 0) expected.push_back("tickSize 5 " + std::to_string(c.size_tick) + " 12.7");
    // Mask 3 sets the two low bits, shown as AP with a dash for the third. The fractional size
    // 12.7 is a spelling the one-pass reader turns down, so these ticks go through the general
    // reader.
    EXPECT_EQ(d.feed({"1", "6", "5", t, "9.99", "12.7", "3"}), expected) << c.price_tick;
  }
}

// The one-pass tick-price reader must read exactly what the general reader reads, and
// hand everything else (other spellings, bad fields) back to it.
TEST(Decoder, TickPriceReaderAgreesWithTheGeneralReader) {
  struct Case {
    const char* name;
    // Starts at the version, because the one-pass reader is given the payload from behind the
    // message id.
    std::vector<std::string> fields;  // after the message id
    bool one_pass;                    // taken by the one-pass reader
  };
  // The cases sit on both sides of each limit. A decimal number of fifteen digits always has an
  // exact integer in a double's 53 bits, while one of sixteen may not. Eighteen digits always fit
  // a signed 64-bit id. The version 1000000000 would fit an int, but with ten digits it is still
  // left to the general reader.
  const Case cases[] = {
      {"usual tick", {"6", "1001", "1", "100.01", "100", "1"}, true},
      {"no price", {"6", "5", "2", "-1", "0", "0"}, true},
      {"negative zero", {"6", "5", "2", "-0", "1", "0"}, true},
      {"point first and last", {"6", "5", "1", ".5", "1", "7"}, true},
      {"point last", {"6", "5", "1", "5.", "1", "7"}, true},
      {"fifteen digits", {"6", "5", "1", "12345678.9012345", "1", "0"}, true},
      {"size unset", {"6", "5", "4", "9.99", "", "0"}, true},
      {"eighteen-digit id", {"6", "123456789012345678", "1", "1", "1", "0"}, true},
      {"fields after the last", {"6", "5", "1", "1.25", "3", "0", "extra"}, true},
      {"sixteen digits", {"6", "5", "1", "1234567.890123456", "1", "0"}, false},
      {"exponent", {"6", "5", "1", "1e3", "1", "0"}, false},
      {"empty price", {"6", "5", "1", "", "1", "0"}, false},
      {"fractional size", {"6", "5", "1", "9.99", "12.7", "3"}, false},
      {"plus sign", {"6", "+5", "1", "9.99", "1", "0"}, false},
      {"ten-digit version", {"1000000000", "5", "1", "9.99", "1", "0"}, false},
      {"old version", {"2", "5", "1", "9.99", "1"}, false},
      {"two points", {"6", "5", "1", "1.2.3", "1", "0"}, false},
      {"price not a number", {"6", "5", "1", "abc", "1", "0"}, false},
      {"missing flags", {"6", "5", "1", "9.99", "1"}, false},
      {"high byte", {"6", "5", "1", "9\xff", "1", "0"}, false},
  };
  for (const auto& c : cases) {
    std::string body = payload_of(c.fields);
    fields::TickPrice fast;
    // False is not yet an error: "1e3" is a good price and "abc" is not, and both are refused here
    // so that the general reader can decide.
    ASSERT_EQ(messages::read_tick_price(body, fast), c.one_pass) << c.name;
    // After a refusal nothing is asked of `fast`, so its fields are not looked at.
    if (!c.one_pass) continue;
    fields::TickPrice general;
    wire::Reader r(body);
    // Reads the same bytes through the ordinary field list, whose result is the standard for the
    // comparison.
    fields::tick_price_fields(r, general, kMaxClientVersion);
    EXPECT_EQ(fast.version, general.version) << c.name;
    EXPECT_EQ(fast.reqId, general.reqId) << c.name;
    EXPECT_EQ(fast.tickType, general.tickType) << c.name;
    // Compares bits and not values, since -0.0 == 0.0 is true and would hide a lost sign in the
    // "-0" case.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(fast.price), std::bit_cast<std::uint64_t>(general.price))
        << c.name;
    EXPECT_EQ(fast.size, general.size) << c.name;
    // Tells an empty size from a real zero, in case == alone does not.
    EXPECT_EQ(fast.size.is_set(), general.size.is_set()) << c.name;
    EXPECT_EQ(fast.attrMask, general.attrMask) << c.name;
  }
  // The walk stops at the payload's end even when its last field has no NUL.
  fields::TickPrice m;
  // Five fields with their NULs and a last "0" make 11 bytes. The literal's own terminating NUL
  // lies just behind the view, so a reader that went one byte too far would find it and wrongly
  // accept the message. The text is in pieces because "\0" followed by a digit would become an
  // octal escape.
  EXPECT_FALSE(messages::read_tick_price(std::string_view("6\0"
                                                          "5\0"
                                                          "1\0"
                                                          "9\0"
                                                          "1\0"
                                                          "0",
                                                          11),
                                         m));
}

TEST(Decoder, HistoricalDownloadGivesEachBarThenTheEnd) {
  Decoded d;
  // Request id 7, start, end and the count 2, then eight fields for each bar: date, open, high,
  // low, close, volume, average and trade count. That makes 5 + 2 * 8 = 21 fields, with no version
  // among them.
  EXPECT_EQ(d.feed({"17",
                    "7",
                    "20240102 09:30:00",
                    "20240102 10:30:00",
                    "2",
                    "20240102 09:30:00",
                    "1",
                    "2",
                    "0.5",
                    "1.5",
                    "100",
                    "1.25",
                    "10",
                    "20240102 09:31:00",
                    "1.5",
                    "2.5",
                    "1.5",
                    "2",
                    "50",
                    "2",
                    "5"}),
            (Calls{"historicalData 7 20240102 09:30:00 1 2 0.5 1.5 100 1.25 10",
                   "historicalData 7 20240102 09:31:00 1.5 2.5 1.5 2 50 2 5",
                   "historicalDataEnd 7 20240102 09:30:00 20240102 10:30:00"}));
  // With a count of 0 the end still comes. The same decoder has just read two bars, and none of
  // them may appear again.
  EXPECT_EQ(d.feed({"17", "8", "a", "b", "0"}), (Calls{"historicalDataEnd 8 a b"}));
}

TEST(Decoder, ScanGivesEachRowThenTheEnd) {
  Decoded d;
  // Behind the header each row takes 16 fields, starting with its rank. A row read one field short
  // or long would shift the second one, so the 1157 row also checks the length of the first.
  EXPECT_EQ(d.feed({"20",  "3",        "6",    "2",  // version, id, rows
                    "0",   "265598",   "AAPL", "STK",  "", "0", "", "SMART",
                    "USD", "AAPL",     "NMS",  "NMS",  "", "",  "", "",  //
                    "1",   "57326449", "1157", "STK",  "", "0", "", "SEHK",
                    "HKD", "1157",     "1157", "1157", "", "",  "", ""}),
            (Calls{"scannerData 6 0 AAPL 0", "scannerData 6 1 1157 0", "scannerDataEnd 6"}));
  // An empty scan must still report its end, or the caller would wait for ever.
  EXPECT_EQ(d.feed({"20", "3", "7", "0"}), (Calls{"scannerDataEnd 7"}));
}

TEST(Decoder, LongMessagesDecodeFromTheSameListsTheServerWrites) {
  Decoded d;
  // These payloads are written by the same lists that read them, so this test shows that both
  // directions agree and that values reach the callback. The literal payloads in the tests above
  // are what pins the positions on the wire.
  fields::OpenOrder oo;
  oo.contract.symbol = "AAPL";
  oo.order.orderId = 5;
  oo.order.action = "BUY";
  oo.order.permId = 777;
  oo.orderState.status = "PreSubmitted";
  dispatch_message(d.decoder, IN::OPEN_ORDER, oo);

  fields::ContractData cd;
  cd.reqId = 3;
  cd.details.contract.symbol = "AAPL";
  cd.details.minTick = 0.01;
  cd.details.longName = "Caf\\u00e9 Inc";  // TWS escapes non-ASCII texts
  dispatch_message(d.decoder, IN::CONTRACT_DATA, cd);

  fields::ExecutionData ed;
  ed.reqId = 4;
  ed.contract.symbol = "AAPL";
  ed.execution.execId = "e1";
  ed.execution.cumQty = Decimal::parse("3");
  dispatch_message(d.decoder, IN::EXECUTION_DATA, ed);

  fields::CompletedOrder co;
  co.contract.symbol = "AAPL";
  co.order.action = "SELL";
  co.order.permId = 778;
  co.orderState.status = "Filled";
  co.orderState.completedTime = "t";
  co.orderState.completedStatus = "done";
  dispatch_message(d.decoder, IN::COMPLETED_ORDER, co);
  // This message consists of its id alone, with neither version nor fields.
  d.decoder.dispatch(payload_of({"102"}));

  // All five messages went through one decoder, so the list also checks that the calls come in the
  // order of the messages.
  EXPECT_EQ(d.wrapper.calls(),
            (Calls{"openOrder 5 AAPL BUY 777 PreSubmitted",
                   "contractDetails 3 AAPL 0.01 Caf\xc3\xa9 Inc", "execDetails 4 AAPL e1 3",
                   "completedOrder AAPL SELL 778 Filled t done", "completedOrdersEnd"}));
}

// Records and list elements are reused from message to message (for their capacity): what
// one message had must never show up in the next one of its kind.
TEST(Decoder, ReusedRecordsCarryNothingIntoTheNextMessage) {
  // Keeps copies of what it is given. The arguments may refer to records the decoder fills again
  // for the next message, so a stored reference would show the wrong contents.
  struct Seen : testing::RecordingWrapper {
    void openOrder(OrderId, const Contract& c, const Order& o, const OrderState&) override {
      orders.push_back({c, o});
    }
    void historicalData(TickerId, const BarData& bar) override { bars.push_back(bar); }
    std::vector<std::pair<Contract, Order>> orders;
    std::vector<BarData> bars;
  };
  Seen seen;
  messages::Decoder decoder(seen);

  // Fills as many lists and optional parts as possible with long texts, so that later messages
  // have something to inherit by mistake.
  fields::OpenOrder rich;
  rich.contract.symbol = "SPREAD";
  rich.contract.secType = "BAG";
  // Two legs, of which only the first gets an exchange. When the elements are used again, the
  // empty one must really come out empty.
  rich.contract.comboLegs = {ComboLeg{}, ComboLeg{}};
  rich.contract.comboLegs[0].exchange = "a-long-exchange-name-for-a-leg";
  rich.order.orderId = 1;
  rich.order.algoStrategy = "Adaptive";
  rich.order.algoParams = {{"adaptivePriority-long-tag", "Urgent"}, {"second", "x"}};
  rich.order.orderMiscOptions = {{"misc-option-long-name", "1"}};
  rich.order.hedgeType = "D";
  rich.order.hedgeParam = "0.5";
  OrderCondition price;
  price.type = OrderCondition::Price;
  price.exchange = "a-long-exchange-name-for-a-condition";
  rich.order.conditions = {price};
  fields::OpenOrder plain;
  plain.contract.symbol = "AAPL";
  plain.contract.secType = "STK";
  plain.order.orderId = 2;
  // Between the other two: it has the algo section, but one parameter where the rich order has
  // two.
  fields::OpenOrder one_param = plain;
  one_param.order.orderId = 3;
  one_param.order.algoStrategy = "Vwap";
  one_param.order.algoParams = {{"maxPctVol", "0.1"}};
  // Lists go from full to empty, to one element, and back to full. This covers clearing, partial
  // reuse and growing again from elements that were set aside.
  for (auto* m : {&rich, &plain, &one_param, &rich}) dispatch_message(decoder, IN::OPEN_ORDER, *m);

  ASSERT_EQ(seen.orders.size(), 4u);
  // The plain order, right after the rich one, so everything optional in it has to be back to
  // empty.
  const auto& [c2, o2] = seen.orders[1];
  EXPECT_TRUE(c2.comboLegs.empty());
  EXPECT_TRUE(o2.algoParams.empty());
  EXPECT_TRUE(o2.orderMiscOptions.empty());
  EXPECT_TRUE(o2.conditions.empty());
  EXPECT_EQ(o2.algoStrategy, "");
  // The hedge parameter is sent only along with a hedge type. The plain message has neither, so
  // there is no field on the wire to overwrite the old 0.5, and the decoder has to clear it.
  EXPECT_EQ(o2.hedgeParam, "") << "a field behind a condition kept the last message's value";
  const auto& o3 = seen.orders[2].second;
  // One element, not two: the old second parameter must be gone, and the first must hold the new
  // texts.
  ASSERT_EQ(o3.algoParams.size(), 1u);
  EXPECT_EQ(o3.algoParams[0].tag, "maxPctVol");
  EXPECT_EQ(o3.algoParams[0].value, "0.1");
  const auto& [c4, o4] = seen.orders[3];
  ASSERT_EQ(c4.comboLegs.size(), 2u);
  EXPECT_EQ(c4.comboLegs[0].exchange, "a-long-exchange-name-for-a-leg");
  // The long name belongs to leg 0. A reused leg that was not cleared would show it here.
  EXPECT_EQ(c4.comboLegs[1].exchange, "");
  ASSERT_EQ(o4.algoParams.size(), 2u);
  EXPECT_EQ(o4.algoParams[1].tag, "second");
  ASSERT_EQ(o4.conditions.size(), 1u);
  EXPECT_EQ(o4.conditions[0].exchange, "a-long-exchange-name-for-a-condition");

  // Bar lists that shrink and grow again: every bar is the one sent, never a leftover.
  const auto download = [](std::vector<std::string> dates) {
    // Builds a download whose bars differ by the length of their date. A 28-character date gives
    // open 28 and bar count 7; an 8-character one gives open 8 and leaves the count at its
    // default. A leftover from a long bar is therefore visible in a short one.
    fields::HistoricalData h;
    h.reqId = 9;
    for (const auto& d : dates) {
      BarData b;
      b.date = d;
      b.open = static_cast<double>(d.size());
      if (d.size() > 20) b.barCount = 7;
      h.bars.push_back(b);
    }
    return h;
  };
  // Three bars, then one, then three again. The first place goes from a long date to a short one,
  // and the last place from short to long.
  const std::vector<std::vector<std::string>> downloads = {
      {"20261222 09:30:00 US/Eastern", "20261222 09:31:00 US/Eastern", "20261222"},
      {"20261223"},
      {"20261224", "20261224 09:31:00 US/Eastern", "20261224 09:32:00 US/Eastern"}};
  std::vector<BarData> sent;
  for (const auto& dates : downloads) {
    auto h = download(dates);
    // Collected over all downloads, since the wrapper also gathers its bars in one list; both end
    // up with 3 + 1 + 3 = 7.
    sent.insert(sent.end(), h.bars.begin(), h.bars.end());
    dispatch_message(decoder, IN::HISTORICAL_DATA, h);
  }
  ASSERT_EQ(seen.bars.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(seen.bars[i].date, sent[i].date) << i;
    EXPECT_EQ(seen.bars[i].open, sent[i].open) << i;
    EXPECT_EQ(seen.bars[i].barCount, sent[i].barCount) << i;
  }
}

// Reuse keeps buffers, but never big ones: after a huge message the next one of its kind
// sees only small buffers, in the record and in list elements taken from the spares.
TEST(Decoder, AHugeMessageLeavesNoHugeBuffersBehind) {
  // Measures inside the callback, because a copied string need not have the capacity of its source
  // and the decoder's own buffers are what counts.
  struct Capacities : testing::RecordingWrapper {
    void openOrder(OrderId, const Contract&, const Order& o, const OrderState&) override {
      // Takes the largest capacity found among the order reference and both texts of each algo
      // parameter.
      std::size_t most = o.orderRef.capacity();
      for (const auto& tv : o.algoParams)
        most = std::max({most, tv.tag.capacity(), tv.value.capacity()});
      largest.push_back(most);
    }
    std::vector<std::size_t> largest;
  };
  Capacities seen;
  messages::Decoder decoder(seen);
  // One mebibyte, used below in three places: in the record itself, in a list element's value and
  // in another element's tag.
  const std::string huge(1 << 20, 'x');
  fields::OpenOrder big;
  big.order.orderRef = huge;
  big.order.algoStrategy = "Adaptive";
  big.order.algoParams = {{"a", huge}, {huge, "b"}, {"c", "d"}};
  fields::OpenOrder small;
  small.order.orderRef = "ref";
  small.order.algoStrategy = "Adaptive";
  // As many parameters as the big order, so each element that held a huge text is needed again.
  small.order.algoParams = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
  dispatch_message(decoder, IN::OPEN_ORDER, big);
  dispatch_message(decoder, IN::OPEN_ORDER, small);
  // Sent twice, so that a buffer set aside after the big message and handed out later would be
  // noticed too.
  dispatch_message(decoder, IN::OPEN_ORDER, small);
  ASSERT_EQ(seen.largest.size(), 3u);
  // Makes sure the big message really grew the buffers; without that the two limits below would
  // prove nothing.
  EXPECT_GE(seen.largest[0], huge.size());
  EXPECT_LE(seen.largest[1], wire::kKeptCapacity);
  EXPECT_LE(seen.largest[2], wire::kKeptCapacity);
}

TEST(Decoder, BadMessagesFailWholeAndCallNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> fields;
  };
  // The ids are chosen to look harmless once cut to 32 bits: 4294967297 is 2^32 + 1 and would
  // become 1, and 4294967300 would become 4. 2147483648 and -2147483649 are each one step outside
  // the range of int.
  const Case cases[] = {
      {"price not a number", {"1", "6", "5", "1", "abc", "1", "0"}},
      {"too few fields", {"1", "6", "5", "1"}},
      {"bar count beyond the message", {"17", "7", "a", "b", "1000"}},
      {"bad bar in the middle",
       {"17", "7", "a", "b", "2", "d", "1", "1", "1", "1", "1", "1", "1", "d", "x"}},
      {"bad message id", {"1x", "6"}},
      {"empty payload", {}},
      // Ids the callbacks take as int must not wrap around into another request's id.
      {"error id beyond int", {"4", "2", "4294967297", "200", "text", ""}},
      {"snapshot end id beyond int", {"57", "1", "2147483648"}},
      {"contract details end id below int", {"52", "1", "-2147483649"}},
      {"tick-by-tick of no known kind", {"99", "9", "5", "1700000000"}},
      {"scan id beyond int", {"20", "3", "4294967297", "0"}},
      {"history id beyond int, bars before it",
       {"17", "4294967300", "a", "b", "1", "d", "1", "1", "1", "1", "1", "1", "1"}},
  };
  for (const auto& c : cases) {
    Decoded d;
    EXPECT_THROW(d.feed(c.fields), wire::DecodeError) << c.name;
    // In the bar cases a good bar stands before the fault and still must not be delivered. The
    // whole message has to be decoded and checked before the first callback.
    EXPECT_TRUE(d.wrapper.calls().empty()) << c.name;
  }
}

// Every truncation and many corruptions of real messages either decode or fail with a
// DecodeError: never another exception, a crash or (under the sanitizers) UB.
TEST(Decoder, TruncatedAndCorruptedMessagesOnlyEverFailCleanly) {
  std::vector<std::string> samples;
  fields::OpenOrder oo;
  // The values here and below are picked because they switch on parts of the message sent only
  // under a condition. Combo legs, the algo section, scale prices and order conditions are then
  // among the bytes to cut and corrupt.
  oo.contract.secType = "BAG";
  oo.contract.comboLegs = {{1, 1, "BUY", "SMART", 0, 0, "", -1}};
  oo.order.orderType = "PEG BENCH";
  oo.order.algoStrategy = "Adaptive";
  oo.order.algoParams = {{"a", "b"}};
  oo.order.scalePriceIncrement = 0.5;
  oo.order.deltaNeutralOrderType = "LMT";
  OrderCondition cond;
  cond.value = "1";
  oo.order.conditions = {cond};
  samples.push_back(payload_of_message(IN::OPEN_ORDER, oo));
  fields::ContractData cd;
  // A fund, with entries in both lists, for the same reason: more optional fields in the sample.
  cd.details.contract.secType = "FUND";
  cd.details.secIdList = {{"ISIN", "X"}};
  cd.details.ineligibilityReasonList = {{"1", "r"}};
  samples.push_back(payload_of_message(IN::CONTRACT_DATA, cd));
  fields::HistoricalData hd;
  hd.bars.resize(3);
  samples.push_back(payload_of_message(IN::HISTORICAL_DATA, hd));
  fields::ExecutionData ed;
  samples.push_back(payload_of_message(IN::EXECUTION_DATA, ed));
  samples.push_back(payload_of({"1", "6", "5", "1", "9.99", "12.7", "3"}));
  // Ends in an unfinished escape, to see that the unescaping stops at the end of the text.
  samples.push_back(payload_of({"4", "2", "1", "200", "text \\u00", ""}));

  // One decoder for all the inputs, so each message also meets whatever state a failed one left
  // behind.
  Decoded d;
  // Catches DecodeError alone. Any other exception leaves the test body and fails the test.
  auto must_fail_cleanly = [&](std::string_view p) {
    try {
      d.decoder.dispatch(p);
    } catch (const wire::DecodeError&) {
    }
  };
  // A fixed seed makes each run try the same corruptions, so a failure can be repeated. The
  // generator relies on unsigned arithmetic wrapping round, which the language defines.
  std::uint32_t seed = 12345;
  auto rnd = [&] { return seed = seed * 1664525u + 1013904223u; };
  // Each text upsets some kind of field: 1e999 is beyond a double, the twenty nines are beyond 64
  // bits, 100000 is a count no sample can satisfy, and the empty text stands for unset or missing
  // values.
  const char* garbage[] = {"x", "-", "1e999", "99999999999999999999", "", "3.5", "-7", "100000"};
  for (const std::string& sample : samples) {
    // Runs from the empty payload to the whole one, cutting inside fields as well as between them.
    for (std::size_t cut = 0; cut <= sample.size(); ++cut)
      must_fail_cleanly(std::string_view(sample).substr(0, cut));
    auto fields = testing::fields_of(sample);
    for (int round = 0; round < 300; ++round) {
      auto mutated = fields;
      // Leaves out index 0, so the message id stays and the decoder of that kind really runs. With
      // 7 fields the result is between 1 and 6.
      const std::size_t at = 1 + rnd() % (mutated.size() - 1);
      mutated[at] = garbage[rnd() % std::size(garbage)];
      // One field is changed per round, since each round starts from a new copy of the good
      // fields.
      must_fail_cleanly(payload_of(mutated));
    }
  }
}

TEST(Decoder, UnknownIdsAreSkipped) {
  Decoded d;
  // -1 tells the caller that the id has no decoder. An unknown id is not an error and must not
  // throw.
  EXPECT_EQ(d.decoder.dispatch(payload_of({"999", "1", "2"})), -1);
  EXPECT_EQ(d.decoder.dispatch(payload_of({"71", "1", "5", "DU1"})), -1);  // positions multi
  EXPECT_TRUE(d.wrapper.calls().empty());
}

TEST(Decoder, CallbackExceptionsNameTheCallback) {
  struct Throwing : testing::RecordingWrapper {
    // Only the second of the two callbacks throws; tickPrice keeps the recording version.
    void tickSize(TickerId, TickType, Decimal) override { throw std::runtime_error("boom"); }
  } wrapper;
  messages::Decoder decoder(wrapper);
  try {
    // Tick type 1 with a price and a size leads to tickPrice first and then to tickSize, where the
    // exception starts.
    decoder.dispatch(payload_of({"1", "6", "5", "1", "9.5", "10", "0"}));
    FAIL() << "no exception";
  } catch (const messages::CallbackError& e) {
    // The name must be that of the callback that threw, not of the message or of the call before
    // it. The original text stays available through what().
    EXPECT_STREQ(e.callback(), "tickSize");
    EXPECT_STREQ(e.what(), "boom");
  }
  // The price was delivered before the failure and stays recorded; its mask 0 prints as three
  // dashes.
  EXPECT_EQ(wrapper.calls(), (Calls{"tickPrice 5 1 9.5 ---"}));
}

}  // namespace
}  // namespace tws
