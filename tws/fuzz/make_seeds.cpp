// Writes small seed corpora for the fuzzers: valid frames of the messages the client
// decodes and of the requests the simulator decodes, built through the shared field lists.
//   tws_fuzz_seeds <dir>  ->  <dir>/{client_stream,client_body,sim_requests,twscli_requests}
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tws/fuzz/fixpoint.h"
#include "tws/tests/sample_records.h"
#include "tws/wire/handshake.h"

namespace {

namespace fs = std::filesystem;
namespace tf = tws::fields;
using tws::Decimal;

using tws::testing::aapl_stock;

// The sample order always carries id 7, the id that the order status, execution, place and cancel
// records below also use, so the seeds describe one and the same order.
tws::Order limit_order() {
  tws::Order o = tws::testing::limit_buy();
  o.orderId = 7;
  return o;
}

// One message ready to be written. The name doubles as the seed's file name and as the key
// list_index looks up; the payload holds the encoded fields alone, with neither length prefix nor
// message id.
struct Body {
  std::string name;
  int id;  // message id written in front, -1 for none (the server's hello)
  std::string payload;
};

// Walks the record's field list with a writer in place of a decoder, at the highest client
// version. write_body puts that same version in its seeds, so the two must change together. The
// result is an owned string because the writer dies on return.
template <class M>
std::string encode(M m) {
  tws::wire::Writer w;
  w.begin();
  tf::walk(w, m, tws::kMaxClientVersion);
  return std::string(w.payload());
}

// Puts length prefix and message id in front of an encoded body. The writer frames the id alone,
// so the prefix it made is too small once the body is appended and has to be written again.
std::string frame(int id, std::string_view body) {
  tws::wire::Writer w;
  w.begin();
  // The server's hello has no message id, so a negative id leaves the field out and the body
  // follows the prefix directly.
  if (id >= 0) w(id);
  std::string out(w.finish());
  out.append(body);
  // The length counts what follows the four prefix bytes, not the prefix itself.
  const auto n = static_cast<std::uint32_t>(out.size() - 4);
  // Most significant byte first: for n = 300 the shifts by 24, 16, 8 and 0 leave the bytes 0, 0, 1
  // and 44.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (24 - 8 * i));
  return out;
}

// Replaces a file that already exists. Binary mode keeps newline bytes in a seed from being
// translated on some platforms. The directory must exist by now, which main sees to before its
// first call.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Position of the field list with this exact name in kLists, or -1 if there is none. The position
// becomes the selector byte of a client_body seed, so reordering kLists changes what existing
// seeds select.
int list_index(const char* name) {
  for (std::size_t i = 0; i < std::size(tws::fuzz::kLists); ++i)
    if (std::string_view(tws::fuzz::kLists[i].name) == name) return static_cast<int>(i);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  const fs::path root(argv[1]);
  // Directories that already exist are no error, so the program can be run again over the same
  // corpus.
  for (const char* sub : {"client_stream", "client_body", "sim_requests", "twscli_requests"})
    fs::create_directories(root / sub);

  // Messages the client decodes.
  tf::TickPrice tick;
  tick.reqId = 1;
  tick.tickType = 1;
  tick.price = 187.25;
  tick.size = Decimal::parse("300");
  tick.attrMask = 1;
  tf::OrderStatus status;
  status.orderId = 7;
  status.status = "Submitted";
  status.filled = Decimal::parse("0");
  status.remaining = Decimal::parse("100");
  status.permId = 1000000001;
  tf::ErrorMessage error;
  error.id = 3;
  error.errorCode = 200;
  // The doubled backslash puts the six characters of a Unicode escape in the text, not the letter
  // itself, which gives unescape_unicode in the error callback's row something to convert.
  error.errorString = "No security definition has been found \\u00e9";
  tf::OpenOrder open;
  open.contract = aapl_stock();
  open.order = limit_order();
  open.orderState.status = "Submitted";
  tf::ContractData details;
  details.reqId = 2;
  details.details.contract = aapl_stock();
  details.details.minTick = 0.01;
  details.details.longName = "APPLE INC";
  details.details.secIdList = {{"ISIN", "US0378331005"}};
  details.details.minSize = Decimal::parse("1");
  tf::ExecutionData exec;
  exec.reqId = -1;
  exec.contract = aapl_stock();
  exec.execution.orderId = 7;
  exec.execution.execId = "0000e1a7.00000001.01.01";
  exec.execution.shares = Decimal::parse("100");
  exec.execution.price = 187.25;
  tf::CommissionAndFees commission;
  // Shares the execution's id, so the report belongs to the execution above; exec must be filled
  // in first.
  commission.report.execId = exec.execution.execId;
  commission.report.commissionAndFees = 1.0;
  commission.report.currency = "USD";
  tf::HistoricalData history;
  history.reqId = 4;
  history.startDateStr = "20261221 09:30:00 US/Eastern";
  history.endDateStr = "20261222 09:30:00 US/Eastern";
  // Two bars, so that the repeated part of the message runs more than once.
  history.bars.resize(2);
  for (auto& bar : history.bars) {
    bar.date = "20261222 09:30:00 US/Eastern";
    bar.open = bar.high = bar.low = bar.close = 187.5;
    bar.volume = Decimal::parse("1200.5");
    bar.wap = Decimal::parse("187.5");
    bar.barCount = 12;
  }
  tf::RealTimeBar rt;
  rt.reqId = 5;
  rt.time = 1766400000;
  rt.open = rt.high = rt.low = rt.close = 1.085;
  rt.volume = Decimal::parse("10");
  rt.wap = Decimal::parse("1.085");
  tf::PortfolioValue portfolio;
  portfolio.contract = aapl_stock();
  portfolio.position = Decimal::parse("100");
  portfolio.accountName = "DU1234567";
  tf::NextValidId next;
  next.orderId = 8;

  // The hello has to stay first: the "all" stream is joined in this order, and a connection opens
  // with it.
  const Body bodies[] = {
      {"ServerHello", -1, encode(tf::ServerHello{193, "20261222 09:30:00 UTC"})},
      {"NextValidId", tws::IN::NEXT_VALID_ID, encode(next)},
      {"TickPrice", tws::IN::TICK_PRICE, encode(tick)},
      {"OrderStatus", tws::IN::ORDER_STATUS, encode(status)},
      {"ErrorMessage", tws::IN::ERR_MSG, encode(error)},
      {"OpenOrder", tws::IN::OPEN_ORDER, encode(open)},
      {"ContractData", tws::IN::CONTRACT_DATA, encode(details)},
      {"ExecutionData", tws::IN::EXECUTION_DATA, encode(exec)},
      {"CommissionAndFees", tws::IN::COMMISSION_AND_FEES_REPORT, encode(commission)},
      {"HistoricalData", tws::IN::HISTORICAL_DATA, encode(history)},
      {"RealTimeBar", tws::IN::REAL_TIME_BARS, encode(rt)},
      {"PortfolioValue", tws::IN::PORTFOLIO_VALUE, encode(portfolio)},
  };

  // Requests the simulator decodes.
  tf::StartApi start;
  start.clientId = 1;
  tf::ReqContractDetails req_details;
  req_details.reqId = 2;
  req_details.contract = aapl_stock();
  tf::ReqMktData req_mkt;
  req_mkt.reqId = 1;
  req_mkt.contract = aapl_stock();
  tf::ReqHistoricalData req_hist;
  req_hist.reqId = 4;
  req_hist.contract = aapl_stock();
  req_hist.barSizeSetting = "1 min";
  req_hist.durationStr = "3600 S";
  req_hist.whatToShow = "TRADES";
  tf::ReqRealTimeBars req_rt;
  req_rt.reqId = 5;
  req_rt.contract = aapl_stock();
  req_rt.whatToShow = "MIDPOINT";
  tf::PlaceOrder place;
  place.orderId = 7;
  place.contract = aapl_stock();
  place.order = limit_order();
  // Copied once place is complete, so the lines below set only what differs: the id, the type and
  // a limit price left unset.
  tf::PlaceOrder market = place;
  market.orderId = 8;
  market.order.orderType = "MKT";
  market.order.lmtPrice = tws::UNSET_DOUBLE;
  tf::CancelOrder cancel;
  cancel.orderId = 7;
  tf::ReqAccountUpdates account;
  account.subscribe = true;
  tf::ReqMarketDataType delayed;
  delayed.marketDataType = 3;
  tf::ReqIds ids;
  tf::VersionOnly version_only;
  tf::ReqAccountSummary summary;
  summary.reqId = 9;
  summary.groupName = "All";
  summary.tags = "NetLiquidation,TotalCashValue,$LEDGER:ALL";
  tf::ReqExecutions executions;
  executions.reqId = 10;
  executions.filter.symbol = "AAPL";
  executions.filter.time = "20261222 09:30:00";
  tf::ReqAccountUpdatesMulti multi;
  multi.reqId = 11;
  multi.ledgerAndNLV = true;
  tf::ReqPnLSingle pnl_single;
  pnl_single.reqId = 12;
  pnl_single.conId = 265598;
  tf::ReqHistoricalTicks ticks;
  ticks.reqId = 13;
  ticks.contract = req_hist.contract;
  ticks.endDateTime = "20261222 10:00:00 US/Eastern";
  ticks.numberOfTicks = 20;
  ticks.whatToShow = "BID_ASK";
  tf::ReqHistogramData histogram;
  histogram.reqId = 14;
  histogram.contract = req_hist.contract;
  histogram.timePeriod = "3 days";
  // StartApi and ReqIds must keep the first two places, since the handshake seed picks them by
  // index. PlaceOrder stands before CancelOrder so that the session seed cancels order 7 after
  // placing it.
  const Body requests[] = {
      {"StartApi", tws::OUT::START_API, encode(start)},
      {"ReqIds", tws::OUT::REQ_IDS, encode(ids)},
      {"ReqContractDetails", tws::OUT::REQ_CONTRACT_DATA, encode(req_details)},
      {"ReqMktData", tws::OUT::REQ_MKT_DATA, encode(req_mkt)},
      {"ReqMarketDataType", tws::OUT::REQ_MARKET_DATA_TYPE, encode(delayed)},
      {"ReqHistoricalData", tws::OUT::REQ_HISTORICAL_DATA, encode(req_hist)},
      {"ReqHistoricalTicks", tws::OUT::REQ_HISTORICAL_TICKS, encode(ticks)},
      {"ReqHistogramData", tws::OUT::REQ_HISTOGRAM_DATA, encode(histogram)},
      {"ReqRealTimeBars", tws::OUT::REQ_REAL_TIME_BARS, encode(req_rt)},
      {"PlaceOrder", tws::OUT::PLACE_ORDER, encode(place)},
      {"PlaceOrderMkt", tws::OUT::PLACE_ORDER, encode(market)},
      {"CancelOrder", tws::OUT::CANCEL_ORDER, encode(cancel)},
      {"ReqAccountUpdates", tws::OUT::REQ_ACCT_DATA, encode(account)},
      {"ReqPositions", tws::OUT::REQ_POSITIONS, encode(version_only)},
      {"ReqAllOpenOrders", tws::OUT::REQ_ALL_OPEN_ORDERS, encode(version_only)},
      {"ReqAccountSummary", tws::OUT::REQ_ACCOUNT_SUMMARY, encode(summary)},
      {"ReqExecutions", tws::OUT::REQ_EXECUTIONS, encode(executions)},
      {"ReqAccountUpdatesMulti", tws::OUT::REQ_ACCOUNT_UPDATES_MULTI, encode(multi)},
      {"ReqPnLSingle", tws::OUT::REQ_PNL_SINGLE, encode(pnl_single)},
  };

  // client_stream: every message as a frame, alone and all in one stream.
  std::string all;
  for (const auto& b : bodies) {
    const std::string f = frame(b.id, b.payload);
    write(root / "client_stream" / b.name, std::string(1, '\x07') + f);
    all += f;
  }
  write(root / "client_stream" / "all", std::string(1, '\x40') + all);

  // client_body and the request bodies: list selector, version byte, body.
  auto write_body = [&](const Body& b) {
    // PlaceOrderMkt is a second sample of the PlaceOrder message: it has a file of its own but
    // shares the field list.
    const int index = list_index(b.name == "PlaceOrderMkt" ? "PlaceOrder" : b.name.c_str());
    // A message without an entry in kLists gets no client_body seed; its framed seeds are written
    // all the same.
    if (index < 0) return;
    std::string seed;
    seed.push_back(static_cast<char>(index));
    // The version is stored as its distance from the lowest server version, which fits one byte:
    // in a range of 100 to 193 the highest would be 93.
    seed.push_back(static_cast<char>(tws::kMaxClientVersion - tws::kMinServerVersion));
    // The bare payload, not a frame: the selector already says which list decodes it.
    write(root / "client_body" / b.name, seed + b.payload);
  };
  for (const auto& b : bodies) write_body(b);
  for (const auto& b : requests) write_body(b);

  // sim_requests: flag byte 1 = the harness sends greeting and startApi first.
  std::string session;
  for (const auto& b : requests) {
    // The harness has already sent startApi when the flag is 1, so a seed here would repeat it.
    if (b.name == "StartApi") continue;
    const std::string f = frame(b.id, b.payload);
    write(root / "sim_requests" / b.name, "\x01" + f);
    session += f;
  }
  write(root / "sim_requests" / "session", "\x01" + session);
  const std::string start_frame = frame(tws::OUT::START_API, requests[0].payload);
  // With flag 0 the seed brings its own greeting and startApi before the first request. The flag
  // is built as a one-character string because a "\0" literal would be appended as empty text.
  write(root / "sim_requests" / "handshake",
        std::string(1, '\0') + tws::wire::handshake_greeting(100, 193) + start_frame +
            frame(tws::OUT::REQ_IDS, requests[1].payload));

  // twscli_requests: request lines as a user types them.
  const char* lines[] = {
      R"({"req":"reqIds"})",
      R"({"req":"reqMktData","reqId":5,"contract":{"symbol":"1157","secType":"STK","exchange":"SEHK","currency":"HKD"}})",
      R"({"req":"reqHistoricalData","reqId":40,"contract":{},"durationStr":"1 D","barSizeSetting":"1 min","whatToShow":"TRADES","useRTH":1})",
      R"({"req":"placeOrder","orderId":100,"contract":{"conId":265598},"order":{"action":"BUY","orderType":"LMT","lmtPrice":187.25,"totalQuantity":"0.5"}})",
      R"({"req":"cancelOrder","orderId":102,"orderCancel":{"manualOrderIndicator":1}})",
      R"({"req":"reqExecutions","reqId":8,"filter":{"acctCode":"DU1"}})",
  };
  int n = 0;
  // Files are named 0 to 5 by position, so a line added in the middle renames those after it. The
  // text is written without a trailing newline.
  for (const char* line : lines) write(root / "twscli_requests" / std::to_string(n++), line);
  return 0;
}
