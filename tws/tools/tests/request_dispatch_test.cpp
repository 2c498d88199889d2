// Request lines reach the request they name with their arguments, and bad lines are refused
// before anything is sent. An unconnected client answers every request it is asked to send
// with error 504 and the request's id, which shows which request a line reached.
#include "tws/tools/request_dispatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tws::tools {
namespace {

// Stands in for the application side of the client. It keeps just the error callback, because an
// EClient on which connect was never called reports there every request it is handed. The tests
// read this list to learn whether a line got through and under which id.
struct Recorder : EWrapper {
  struct Error {
    int id;
    int code;
  };
  // Kept in order of arrival, and without filtering, so a line that caused two reports shows up as
  // a size of 2.
  std::vector<Error> errors;
  // Both tests of accepted lines look at the list as soon as dispatch_request_line returns, with
  // no message loop running, so they depend on this being called during the request itself.
  void error(int id, long long, int code, const std::string&, const std::string&) override {
    errors.push_back({id, code});
  }
};

// Runs each line against a fresh, never connected client and compares the one report it causes
// with the id written in the line.
TEST(RequestDispatch, EachRequestLineReachesItsRequest) {
  struct Case {
    const char* line;
    int id;  // the id the not-connected report carries
  };
  // Ids differ from row to row, so a report can be matched to its line; the exceptions are
  // reqPositions and reqScannerParameters, which take no id and both expect -1. For order requests
  // the orderId plays this part: the placeOrder row sends 100 and expects 100. Rows also cover
  // accepted spellings, such as useRTH given as true, false or 1, and totalQuantity given as the
  // text "0.5".
  const Case cases[] = {
      {R"({"req":"reqMktData","reqId":5,"contract":{"symbol":"1157","secType":"STK","exchange":"SEHK","currency":"HKD"}})",
       5},
      {R"({"req":"cancelMktData","reqId":6})", 6},
      {R"({"req":"reqContractDetails","reqId":10,"contract":{"conId":265598}})", 10},
      {R"({"req":"reqRealTimeBars","reqId":30,"contract":{},"whatToShow":"TRADES","useRTH":true})",
       30},
      {R"({"req":"reqHistoricalData","reqId":40,"contract":{},"durationStr":"1 D","barSizeSetting":"1 min","whatToShow":"TRADES","useRTH":1})",
       40},
      {R"({"req":"cancelHistoricalData","reqId":41})", 41},
      {R"({"req":"reqHistoricalTicks","reqId":42,"contract":{},"endDateTime":"20261231 16:00:00 US/Eastern","numberOfTicks":10,"whatToShow":"BID_ASK","useRth":1})",
       42},
      {R"({"req":"reqHistogramData","reqId":43,"contract":{},"useRTH":false,"timePeriod":"3 days"})",
       43},
      {R"({"req":"cancelHistogramData","reqId":44})", 44},
      {R"({"req":"placeOrder","orderId":100,"contract":{},"order":{"action":"BUY","orderType":"MKT","totalQuantity":"0.5"}})",
       100},
      {R"({"req":"cancelOrder","orderId":101})", 101},
      {R"({"req":"cancelOrder","orderId":102,"orderCancel":{"manualOrderIndicator":1}})", 102},
      {R"({"req":"reqExecutions","reqId":8,"filter":{"acctCode":"DU1"}})", 8},
      {R"({"req":"reqAccountSummary","reqId":9,"groupName":"All","tags":"NetLiquidation"})", 9},
      {R"({"req":"reqPositions"})", -1},
      {R"({"req":"reqAccountUpdatesMulti","reqId":11,"account":"DU1","ledgerAndNLV":true})", 11},
      {R"({"req":"cancelAccountUpdatesMulti","reqId":12})", 12},
      {R"({"req":"reqPnL","reqId":13,"account":"DU1"})", 13},
      {R"({"req":"cancelPnL","reqId":14})", 14},
      {R"({"req":"reqPnLSingle","reqId":15,"account":"DU1","modelCode":"","conId":265598})", 15},
      {R"({"req":"cancelPnLSingle","reqId":16})", 16},
      {R"({"req":"reqMktDepth","reqId":17,"contract":{"conId":265598},"numRows":5,"isSmartDepth":true})",
       17},
      {R"({"req":"cancelMktDepth","reqId":18})", 18},
      {R"({"req":"reqTickByTickData","reqId":19,"contract":{"conId":265598},"tickType":"BidAsk"})",
       19},
      {R"({"req":"cancelTickByTickData","reqId":20})", 20},
      {R"({"req":"reqHeadTimestamp","reqId":21,"contract":{"conId":265598},"whatToShow":"TRADES","useRTH":1})",
       21},
      {R"({"req":"reqSecDefOptParams","reqId":22,"underlyingSymbol":"AAPL","underlyingSecType":"STK","underlyingConId":265598})",
       22},
      {R"({"req":"reqUserInfo","reqId":23})", 23},
      {R"({"req":"reqScannerParameters"})", -1},
      {R"({"req":"reqScannerSubscription","reqId":24,"subscription":{"instrument":"STK","locationCode":"STK.US","scanCode":"MOST_ACTIVE","abovePrice":5}})",
       24},
      {R"({"req":"cancelScannerSubscription","reqId":25})", 25},
  };
  for (const auto& c : cases) {
    // A new recorder per case keeps earlier reports out of the count. It is declared before the
    // client, so it is destroyed after it.
    Recorder r;
    EClient client(r);
    dispatch_request_line(client, c.line);
    // Must be an ASSERT, since the next checks index errors[0], which does not exist if nothing
    // was reported.
    ASSERT_EQ(r.errors.size(), 1u) << c.line;
    EXPECT_EQ(r.errors[0].code, 504) << c.line;
    EXPECT_EQ(r.errors[0].id, c.id) << c.line;
  }
}

// The request file the README runs: every line is a request that reaches the client.
TEST(RequestDispatch, TheExampleRequestFileHoldsOnlyRequests) {
  // Without the check below, a file that failed to open would look like one with no lines.
  std::ifstream in(TWSCLI_EXAMPLE_REQUESTS);
  ASSERT_TRUE(in) << TWSCLI_EXAMPLE_REQUESTS;
  int lines = 0;
  // Lines go to the dispatcher as they stand. Unlike twscli's input loop, nothing here skips blank
  // lines, so a blank line in the example file fails the test.
  for (std::string line; std::getline(in, line);) {
    ++lines;
    Recorder r;
    EClient client(r);
    EXPECT_NO_THROW(dispatch_request_line(client, line)) << line;
    ASSERT_EQ(r.errors.size(), 1u) << line;
    EXPECT_EQ(r.errors[0].code, 504) << line;
  }
  // Guards against an empty file, for which the loop would check nothing and pass.
  EXPECT_GT(lines, 0);
}

// Each line must fail in two ways at once: an exception whose text points at the mistake, and no
// report from the client.
TEST(RequestDispatch, BadLinesAreRefusedBeforeAnythingIsSent) {
  struct Case {
    // A string_view because two rows contain a NUL byte, where a plain C string would end. In the
    // first of them the JSON object takes 27 bytes, so the NUL is reported as byte 28, counted
    // from 1.
    std::string_view line;
    // Only a fragment of the message is compared, so the surrounding wording may change without
    // breaking the test.
    const char* message_part;
  };
  using namespace std::string_view_literals;
  // The number rows probe the limits of integer types: 4294967296 is 2^32, which would become 0 if
  // cut to 32 bits, and 18446744073709551615 is 2^64-1, which would become -1 as a signed 64-bit
  // value. Other rows pair with accepted lines above: useRTH may be 1 but not 2.
  const Case cases[] = {
      {R"({"req":"reqMktData","reqId":5)", "not JSON"},
      // The JSON reader stops at a NUL byte; what follows must not vanish unseen.
      {"{\"req\":\"reqIds\",\"numIds\":1}\0{\"req\":\"placeOrder\"}"sv, "NUL byte at byte 28"},
      {"\0"sv, "NUL byte at byte 1"},
      {R"({"req":"reqIds","numIds":1e999})", "not JSON"},  // found by the fuzzer
      {R"(["reqIds"])", "must be a JSON object"},
      {R"({"numIds":1})", "needs \"req\""},
      {R"({"req":"reqMktDta","reqId":5})", "unknown request \"reqMktDta\""},
      {R"({"req":"reqMktData","contract":{}})", "reqMktData: missing argument \"reqId\""},
      {R"({"req":"reqMktData","reqId":"5","contract":{}})", "\"reqId\" must be an integer"},
      {R"({"req":"reqMktData","reqId":5,"contract":{},"snapshot":"no"})",
       "\"snapshot\" must be true or false"},
      {R"({"req":"reqMktData","reqId":5,"contract":{},"snapshots":true})",
       "unknown argument \"snapshots\""},
      {R"({"req":"reqMktData","reqId":5,"contract":{"symbl":"X"}})", "unknown field \"symbl\""},
      {R"({"req":"placeOrder","orderId":1,"contract":{},"order":{"lmtPrice":"9.99"}})",
       "order.lmtPrice"},
      {R"({"req":"reqIds","numIds":4294967296})", "\"numIds\" must be an integer"},
      // Unsigned JSON numbers past long long used to wrap around to negative values.
      {R"({"req":"reqIds","numIds":18446744073709551615})", "\"numIds\" must be an integer"},
      {R"({"req":"reqContractDetails","reqId":1,"contract":{"conId":18446744073709551615}})",
       "conId"},
      {R"({"req":"placeOrder","orderId":1,"contract":{},"order":{"totalQuantity":18446744073709551615}})",
       "totalQuantity"},
      {R"({"req":"reqHistoricalData","reqId":40,"contract":{},"durationStr":"1 D","barSizeSetting":"1 min","whatToShow":"TRADES","useRTH":2})",
       "\"useRTH\" must be true or false"},
      {R"({"req":"reqPnLSingle","reqId":15,"account":"DU1"})",
       "reqPnLSingle: missing argument \"conId\""},
      {R"({"req":"reqPositions","account":"DU1"})", "unknown argument \"account\""},
      {R"({"req":"reqScannerSubscription","reqId":24,"subscription":{"scanCod":"MOST_ACTIVE"}})",
       "unknown field \"scanCod\""},
      {R"({"req":"reqScannerSubscription","reqId":24})",
       "reqScannerSubscription: missing argument \"subscription\""},
  };
  for (const auto& c : cases) {
    Recorder r;
    EClient client(r);
    try {
      dispatch_request_line(client, c.line);
      // Does not end the test, so the check after the catch still tells whether the accepted line
      // also reached the client.
      ADD_FAILURE() << "accepted " << c.line;
    } catch (const std::invalid_argument& e) {
      // Only std::invalid_argument is caught, as the header promises; another exception type would
      // escape and fail the test.
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.line << " -> " << e.what();
    }
    // An empty list proves that nothing was sent, because the unconnected client would have
    // reported it. The dispatcher therefore has to finish checking a line, nested contract and
    // order fields included, before it calls the client.
    EXPECT_TRUE(r.errors.empty()) << "a refused line reached the client: " << c.line;
  }
}

}  // namespace
}  // namespace tws::tools
