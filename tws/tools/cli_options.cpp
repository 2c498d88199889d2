/*
 * Turns the command line of twscli into a CliOptions value and holds the help text that describes
 * it. parse_cli_options() walks the arguments once, handles --help and --host itself and looks up
 * the other flags in kIntFlags, whose rows name the field to set and the least value allowed.
 * to_int() converts and checks those numbers. Every error is thrown as std::invalid_argument with
 * a message that names the flag, and nothing is printed here. The functions share no mutable
 * state, so calls do not affect each other.
 */
#include "tws/tools/cli_options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>

namespace tws::tools {

// The defaults quoted in this text are typed in by hand, not taken from CliOptions, so a change to
// one needs the same change in the other. In this raw string a closing parenthesis directly
// followed by a double quote would end the literal.
const char* const kTwscliUsage = R"(usage: twscli [options]
A TWS API client for debugging a TWS or IB Gateway setup. Connects, then reads requests from
standard input, one JSON object per line, and prints every callback as one JSON line on
standard output.

options:
  --host H            TWS host (default 127.0.0.1)
  --port P            TWS API port (default 7497)
  --client-id N       API client id (default 0)
  --linger MS         after the end of input, keep printing callbacks this long, then
                      disconnect (default 300)
  --max-rate N        at most N messages per second to TWS; 0 turns pacing off (default 50)
  --ready-timeout MS  wait this long for nextValidId before sending requests (default 5000)
  --connect-timeout MS  give up connecting after this long (default 5000)
  --help              this text

input, one request per line (argument names as the API has them; records as objects with
the broker's field names; omitted optional arguments take the API's defaults):
  {"req":"reqIds","numIds":1}
  {"req":"reqMarketDataType","marketDataType":3}
  {"req":"reqContractDetails","reqId":10,"contract":{"symbol":"1157","secType":"STK","exchange":"SEHK","currency":"HKD"}}
  {"req":"reqMktData","reqId":5,"contract":{...},"genericTickList":"","snapshot":false,"regulatorySnapshot":false}
  {"req":"cancelMktData","reqId":5}
  {"req":"reqRealTimeBars","reqId":6,"contract":{...},"barSize":5,"whatToShow":"TRADES","useRTH":true}
  {"req":"cancelRealTimeBars","reqId":6}
  {"req":"reqHistoricalData","reqId":7,"contract":{...},"endDateTime":"","durationStr":"1 D",
   "barSizeSetting":"1 min","whatToShow":"TRADES","useRTH":1,"formatDate":1,"keepUpToDate":false}
  {"req":"cancelHistoricalData","reqId":7}
  {"req":"reqHistoricalTicks","reqId":14,"contract":{...},"startDateTime":"","endDateTime":"20261231 16:00:00 US/Eastern",
   "numberOfTicks":10,"whatToShow":"TRADES","useRth":1,"ignoreSize":false}   (also BID_ASK, MIDPOINT)
  {"req":"reqHistogramData","reqId":15,"contract":{...},"useRTH":false,"timePeriod":"3 days"}
  {"req":"cancelHistogramData","reqId":15}
  {"req":"placeOrder","orderId":100,"contract":{...},"order":{"action":"BUY","orderType":"LMT","totalQuantity":"100","lmtPrice":9.99}}
  {"req":"cancelOrder","orderId":100,"orderCancel":{"manualOrderCancelTime":""}}
  {"req":"reqAccountUpdates","subscribe":true,"acctCode":"DU1234567"}
  {"req":"reqCurrentTime"}   {"req":"reqOpenOrders"}   {"req":"reqAllOpenOrders"}
  {"req":"reqAutoOpenOrders","bAutoBind":true}   {"req":"reqCompletedOrders","apiOnly":false}
  {"req":"reqExecutions","reqId":8,"filter":{"acctCode":"DU1234567"}}
  {"req":"reqAccountSummary","reqId":9,"groupName":"All","tags":"NetLiquidation"}
  {"req":"cancelAccountSummary","reqId":9}
  {"req":"reqPositions"}   {"req":"cancelPositions"}
  {"req":"reqAccountUpdatesMulti","reqId":11,"account":"DU1234567","modelCode":"","ledgerAndNLV":false}
  {"req":"cancelAccountUpdatesMulti","reqId":11}
  {"req":"reqPnL","reqId":12,"account":"DU1234567","modelCode":""}   {"req":"cancelPnL","reqId":12}
  {"req":"reqPnLSingle","reqId":13,"account":"DU1234567","modelCode":"","conId":265598}
  {"req":"cancelPnLSingle","reqId":13}
A line that is not JSON, names an unknown request or misses an argument prints one line
{"twscli_error":"...","line":N} and the tool goes on with the next line; so does a line
longer than 1 MiB.

output, one callback per line, arguments under the API's names:
  {"cb":"tickPrice","reqId":5,"tickType":1,"price":9.99,"attrib":{"canAutoExecute":true,...}}
Unset doubles (the API's DBL_MAX) print as null; decimals (sizes, quantities) print as
exact strings, null when unset; integers print as they are, the API's 2147483647 included.
Diagnostics of the TWS layer itself (a message it had to skip) go to standard error, so
standard output holds nothing but JSON lines.

exit status: 0 after the end of input, 1 when the connection fails, 2 on bad options,
3 when TWS ends the connection first.
)";

namespace {

// Accepts text only if all of it is a decimal integer that fits an int and is at least min. flag
// is used for the error message alone.
int to_int(const std::string& flag, const std::string& text, int min) {
  int value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // ec catches empty text, letters at the start and overflow; ptr != end catches a number with
  // something after it, such as "12a". A leading '+' or blank is refused too, as from_chars skips
  // neither. The wording below fits a min of 0 or 1: "--port 0" gives "--port needs an integer
  // above 0, not "0"". A larger min would need other words.
  if (ec != std::errc() || ptr != end || value < min)
    throw std::invalid_argument(flag + " needs an integer" +
                                (min > 0 ? " above 0" : " of 0 or more") + ", not \"" + text +
                                "\"");
  return value;
}

// The flags that take an integer: where it goes and the least value allowed.
struct IntFlag {
  const char* name;
  // A pointer to member, so that one assignment in parse_cli_options() can serve every row of the
  // table.
  int CliOptions::*member;
  int min;
};
// A new integer flag needs a row here, an int field in CliOptions and a line in the usage text;
// the parsing loop stays as it is. A min of 0 is used where zero has a meaning, as with
// --max-rate, where it turns pacing off.
constexpr IntFlag kIntFlags[] = {
    {"--port", &CliOptions::port, 1},
    {"--client-id", &CliOptions::client_id, 0},
    {"--linger", &CliOptions::linger_ms, 0},
    {"--max-rate", &CliOptions::max_rate, 0},
    {"--ready-timeout", &CliOptions::ready_timeout_ms, 0},
    {"--connect-timeout", &CliOptions::connect_timeout_ms, 1},
};

}  // namespace

// Flags may come in any order, and when one is repeated the last value wins. Fields whose flag is
// absent keep the defaults of CliOptions.
CliOptions parse_cli_options(const std::vector<std::string>& args) {
  CliOptions o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // Tested before a value is asked for, since help takes none. Parsing goes on afterwards, so a
    // bad option after --help still throws.
    if (flag == "--help" || flag == "-h") {
      o.help = true;
      continue;
    }
    // Every flag other than help needs a value. This check runs before the name is looked up, so a
    // last argument may be either a known flag without its value or an unknown one, and the
    // message names both.
    if (i + 1 >= args.size())
      throw std::invalid_argument("unknown option or missing value: " + flag);
    // Steps past the value, which is taken as it stands even if it looks like a flag: "--host
    // --port" sets the host to "--port".
    const std::string& value = args[++i];
    if (flag == "--host") {
      o.host = value;
      continue;
    }
    // flag is a std::string, so == compares the characters of f.name and not the pointers.
    const auto* n = std::find_if(std::begin(kIntFlags), std::end(kIntFlags),
                                 [&](const IntFlag& f) { return flag == f.name; });
    if (n == std::end(kIntFlags)) throw std::invalid_argument("unknown option: " + flag);
    o.*(n->member) = to_int(flag, value, n->min);
  }
  // The table holds only lower limits, so the upper one for a port, 65535, is checked here. It
  // sees the final value: "--port 70000 --port 7497" passes.
  if (o.port > 65535) throw std::invalid_argument("--port must be at most 65535");
  return o;
}

}  // namespace tws::tools
