// The gateway's callback handlers fed decoded broker messages in any order and with any
// contents: frames (as the socket carries them) through the client's decoder into a
// subscribed gateway whose connection is closed, so this thread alone runs the handlers.
// A handler may fail only with one of the framework's error kinds (the loop contains
// those); after every input the tables must still agree with each other.
//
// The gateway is a real one, built once against an in-process twssim with three securities
// subscribed and one resting order; every input starts from the tables as they stood then,
// so a crash file reproduces on its own. BROKERLINK_FUZZ_SEEDS=<dir> writes seed frames
// that use its real request and order ids (and the cache files it wrote) and exits.
#include <unistd.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/tests/sim_support.h"
#include "sim/server.h"
#include "tws/fields/all.h"
#include "tws/messages/decoder.h"
#include "tws/protocol/message_ids.h"
#include "tws/wire/frame_reader.h"
#include "tws/wire/writer.h"
#include "velkor_trader/config.h"
#include "velkor_trader/errors.h"

namespace {

namespace fs = std::filesystem;
namespace tf = tws::fields;
using brokerlink::BrokerLink;
using velkor_trader::Security;

// Aborting, rather than throwing, ends the run on the spot, so the fuzzer keeps the input that led
// here as a crash file. An exception could be swallowed by the catch blocks around the handlers.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "handlers fuzz: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// Forwards each callback the gateway handles and sorts what comes out of it: the
// framework's error kinds are a handler's way to refuse a message; anything else is a bug.
class Checked : public tws::EWrapper {
 public:
  // Holds only a reference, so the gateway that owns `api` has to outlive this object; the member
  // order of Harness sees to that.
  explicit Checked(brokerlink::IbAPI& api) : api_(api) {}

  // Runs one forwarded call at once, so the lambdas below may capture the callback's arguments by
  // reference. A refused message ends here and the decoder carries on as if the handler had
  // returned. The framework's kind is caught first; put after std::exception, that clause could
  // take ordinary refusals for bugs.
  template <class Fn>
  void guard(const char* callback, Fn&& fn) {
    try {
      fn();
    } catch (const velkor_trader::Error&) {
    } catch (const std::exception& e) {
      fail(std::string(callback) + " threw a non-framework exception: " + e.what());
    } catch (...) {
      fail(std::string(callback) + " threw something that is no exception");
    }
  }

  // The overrides from here on add nothing but the guard. A callback without an override runs
  // EWrapper's own body and does not reach the gateway, so a handler newly added to IbAPI is
  // fuzzed only once it is forwarded here too.
  void nextValidId(tws::OrderId id) override {
    guard("nextValidId", [&] { api_.nextValidId(id); });
  }
  void error(int reqId, long long time, int code, const std::string& text,
             const std::string& json) override {
    guard("error", [&] { api_.error(reqId, time, code, text, json); });
  }
  void marketDataType(tws::TickerId reqId, int type) override {
    guard("marketDataType", [&] { api_.marketDataType(reqId, type); });
  }
  void contractDetails(int reqId, const tws::ContractDetails& d) override {
    guard("contractDetails", [&] { api_.contractDetails(reqId, d); });
  }
  void contractDetailsEnd(int reqId) override {
    guard("contractDetailsEnd", [&] { api_.contractDetailsEnd(reqId); });
  }
  void tickPrice(tws::TickerId reqId, tws::TickType type, double price,
                 const tws::TickAttrib& attrib) override {
    guard("tickPrice", [&] { api_.tickPrice(reqId, type, price, attrib); });
  }
  void tickSize(tws::TickerId reqId, tws::TickType type, tws::Decimal size) override {
    guard("tickSize", [&] { api_.tickSize(reqId, type, size); });
  }
  void realtimeBar(tws::TickerId reqId, long time, double open, double high, double low,
                   double close, tws::Decimal volume, tws::Decimal wap, int count) override {
    guard("realtimeBar",
          [&] { api_.realtimeBar(reqId, time, open, high, low, close, volume, wap, count); });
  }
  void historicalData(tws::TickerId reqId, const tws::BarData& bar) override {
    guard("historicalData", [&] { api_.historicalData(reqId, bar); });
  }
  void historicalDataEnd(int reqId, const std::string& start, const std::string& end) override {
    guard("historicalDataEnd", [&] { api_.historicalDataEnd(reqId, start, end); });
  }
  void openOrder(tws::OrderId id, const tws::Contract& c, const tws::Order& o,
                 const tws::OrderState& s) override {
    guard("openOrder", [&] { api_.openOrder(id, c, o, s); });
  }
  void orderStatus(tws::OrderId id, const std::string& status, tws::Decimal filled,
                   tws::Decimal remaining, double avg, long long permId, int parentId, double last,
                   int clientId, const std::string& whyHeld, double cap) override {
    guard("orderStatus", [&] {
      api_.orderStatus(id, status, filled, remaining, avg, permId, parentId, last, clientId,
                       whyHeld, cap);
    });
  }
  void execDetails(int reqId, const tws::Contract& c, const tws::Execution& e) override {
    guard("execDetails", [&] { api_.execDetails(reqId, c, e); });
  }
  void commissionAndFeesReport(const tws::CommissionAndFeesReport& r) override {
    guard("commissionAndFeesReport", [&] { api_.commissionAndFeesReport(r); });
  }
  void updateAccountValue(const std::string& key, const std::string& val,
                          const std::string& currency, const std::string& account) override {
    guard("updateAccountValue", [&] { api_.updateAccountValue(key, val, currency, account); });
  }
  void updatePortfolio(const tws::Contract& c, tws::Decimal position, double price, double value,
                       double cost, double unrealized, double realized,
                       const std::string& account) override {
    guard("updatePortfolio", [&] {
      api_.updatePortfolio(c, position, price, value, cost, unrealized, realized, account);
    });
  }
  void accountDownloadEnd(const std::string& account) override {
    guard("accountDownloadEnd", [&] { api_.accountDownloadEnd(account); });
  }

 private:
  brokerlink::IbAPI& api_;
};

// Member order matters: destruction runs backwards, so the decoder goes before the wrapper it
// calls, the wrapper before the gateway it refers to, and the gateway before its simulator.
struct Harness {
  fs::path dir;
  std::unique_ptr<twssim::Server> sim;
  std::unique_ptr<BrokerLink> gw;
  std::unique_ptr<Checked> checked;
  std::unique_ptr<tws::messages::Decoder> decoder;
  std::string orderid;  // the resting order's framework id
  // The id the order carries in broker messages; its text is the second key the order is filed
  // under, next to `orderid`.
  long order_reqId = 0;
  // The tables the handlers change, as they stood after the build.
  std::optional<velkor_trader::Live<velkor_trader::Order>> order;
  // The order's content, kept apart from the handle in `order`: handlers change what the handle
  // refers to, so restore() writes this value back through it.
  velkor_trader::Order order_value;
  brokerlink::MarketData::Stored quotes;
  brokerlink::Trading::Snapshot trading;
  // One label and security pair: live bars, historical bars and their two counts. The historical
  // count is the number of bars that was asked for, so it need not equal the size of hist_bars.
  struct BarEntry {
    std::vector<velkor_trader::Bar> bars, hist_bars;
    std::int64_t bars_num = 0, hist_bars_num = 0;
  };
  // A flat list without keys: build() fills it and restore() reads it with the same nested loops,
  // so both must keep the same order. With three securities, the second security of the second
  // label is entry 1 * 3 + 1 = 4.
  std::vector<BarEntry> bars;  // label by label, security by security
};

// The order is relied on: entry 0 is the security of the resting order and of the seeds, and each
// index becomes the selector byte of a cache seed, so it has to agree with kCodes in
// contract_cache_fuzz.cpp.
std::vector<Security> securities() {
  return {velkor_trader::Stock("HK.01157", velkor_trader::Exchange::SEHK),
          velkor_trader::Currency("EUR.USD", velkor_trader::Exchange::IDEALPRO),
          velkor_trader::Stock("CC.BTCUSD", velkor_trader::Exchange::PAXOS)};
}

// A simulator and a gateway of their own, so request and order ids come out the same in
// every run (the seeds rely on them).
void build(Harness& h) {
  twssim::ServerOptions options;
  options.scenario.replay_start = 1797903000;
  options.scenario.replay_speed = 60;
  options.keep_recording = false;
  h.sim = std::make_unique<twssim::Server>(std::move(options));
  // Started before the settings below are made, since they take the simulator's port.
  h.sim->start();

  brokerlink::BrokerLinkSetup setup;
  setup.timeouts.ib_wait = std::chrono::seconds(5);
  setup.timeouts.settle = {};
  setup.timeouts.hist_cancel_pause = {};
  setup.max_messages_per_second = 0;
  // write_seeds() reads the gateway's cache files back from this directory, so h.dir must be set
  // before build() is called.
  setup.cache_dir = h.dir / "cache";
  setup.console = [](std::string_view) {};
  setup.ib = brokerlink::testing::sim_settings(h.sim->port());
  h.gw = std::make_unique<BrokerLink>(securities(), "Ib", std::nullopt, std::nullopt,
                                      velkor_trader::base_fees(), velkor_trader::Options{},
                                      std::move(setup));
  velkor_trader::Order order;
  order.security = securities()[0];
  order.order_type = velkor_trader::OrderType::LIMIT;
  order.quantity = 1000;
  order.price = 0.5;  // far under the market: it rests
  // The id and the request id on the next line are obtained while the simulator still answers;
  // after close() no order could be placed.
  h.orderid = h.gw->place_order(velkor_trader::Live<velkor_trader::Order>(order));
  h.order_reqId = *h.gw->get_order_reqId_from_orderid(h.orderid);
  h.gw->close();  // the callback thread is gone: handlers run on the fuzzer's thread only
  h.sim->stop();
  // The decoder calls the wrapper, not the gateway, so every decoded message passes through
  // guard().
  h.checked = std::make_unique<Checked>(*h.gw->api);
  h.decoder = std::make_unique<tws::messages::Decoder>(*h.checked);

  // The copies are taken only after close(). With the callback thread still running, a late
  // message could fall between two of them, and restore() would then put back tables that disagree
  // with each other.
  BrokerLink& gw = *h.gw;
  h.order = gw.orders.try_get(h.orderid);
  h.order_value = h.order->get();
  h.quotes = gw.market_data().stored();
  h.trading = gw.trading().snapshot();
  auto series = gw.bars().locked();
  for (const auto& label : series->bar_req) {
    for (const auto& s : gw.market_data().securities()) {
      h.bars.push_back({series->ib_bars.at(label, s), series->ib_hist_bars.at(label, s),
                        series->ib_bars_num.at(label, s), series->ib_hist_bars_num.at(label, s)});
    }
  }
}

// The framework's maps have no erase: in a gateway's life they only grow. Each input gets
// fresh ones, made again in place (nothing else runs while it happens).
template <class Dict>
void renew(Dict& dict) {
  // The map keeps its address, so whoever refers to the map itself sees the new, empty one;
  // references to its former entries do not survive.
  dict.~Dict();
  new (&dict) Dict();
}

// Puts every table a handler can change back as it stood after the build.
void restore(Harness& h) {
  BrokerLink& gw = *h.gw;
  renew(gw.orders);
  renew(gw.deals);
  gw.account().start_afresh();
  // The handle held by the harness keeps the order through the emptying of the map. Its content is
  // reset first, then the same handle is filed under both keys, so a lookup by either id finds one
  // and the same order.
  h.order->set(h.order_value);
  gw.orders.put(std::to_string(h.order_reqId), *h.order);
  gw.orders.put(h.orderid, *h.order);
  gw.trading().restore(h.trading);
  gw.market_data().restore(h.quotes);
  {
    auto series = gw.bars().locked();
    // Walks h.bars in step with the loops of build(): with three securities the first label takes
    // entries 0 to 2, the second 3 to 5. bar_req and the securities must therefore stay as they
    // were at the build.
    std::size_t n = 0;
    for (const auto& label : series->bar_req) {
      for (const auto& s : gw.market_data().securities()) {
        const auto& b = h.bars[n++];
        series->ib_bars.at(label, s) = b.bars;
        series->ib_hist_bars.at(label, s) = b.hist_bars;
        series->ib_bars_num.at(label, s) = b.bars_num;
        series->ib_hist_bars_num.at(label, s) = b.hist_bars_num;
      }
    }
  }
  // Handlers report request ids they cannot match; what is remembered of those reports is dropped
  // as well, so one input does not change how the next one runs.
  gw.forget_request_reports();
}

// What must hold between the tables whatever came in.
void check_tables(const Harness& h) {
  BrokerLink& gw = *h.gw;
  // A deal is looked up by its key and must carry that same id. It must also lead to a filed
  // order: an execution whose order is not known yet belongs among the kept executions checked
  // below, not here.
  for (const auto& dealid : gw.deals.keys()) {
    const auto deal = gw.deals.try_get(dealid);
    if (!deal || deal->dealid != dealid) fail("a deal is filed under another id: " + dealid);
    if (!gw.orders.contains(deal->orderid)) fail("deal " + dealid + " names no known order");
    if (!std::ranges::count(gw.market_data().securities(), deal->security))
      fail("deal " + dealid + " of a foreign security");
  }
  // Executions wait under the request id until their order is known. With the early seed that is
  // 999: once its permanent id 777777 is known and an order is filed under "777777" or "999",
  // nothing may still be kept for it. Without a permanent id, waiting is legitimate.
  for (const auto& [reqId, kept] : gw.trading().kept_executions()) {
    const auto perm = gw.trading().permanent_id(reqId);
    if (perm &&
        (gw.orders.contains(std::to_string(*perm)) || gw.orders.contains(std::to_string(reqId)))) {
      fail("executions of order " + std::to_string(reqId) + " kept after it became known");
    }
  }
  auto series = gw.bars().locked();
  for (const Security& s : gw.market_data().securities()) {
    // A security without a quote passes; one that has a quote must have its own.
    if (const auto& q = gw.market_data().stored_quote(s); q && q->security != s)
      fail("quote of " + s.code);
    // Only this buffer's count has to equal its size. The two are separate tables that handlers
    // must change together, and restore() puts them back separately too.
    if (series->ib_bars_num.at("5Sec", s) !=
        static_cast<std::int64_t>(series->ib_bars.at("5Sec", s).size()))
      fail("5-second buffer count of " + s.code + " disagrees with the buffer");
    for (const auto& [label, table] : series->ib_bars) {
      for (const auto& bar : table.at(s))
        if (bar.security != s) fail(label + " bar of another security under " + s.code);
    }
  }
}

// Made on the first call and shared by both entry points: LLVMFuzzerInitialize fills it before the
// first input runs. Being static, it is torn down at normal exit, also when only seeds are
// written.
Harness& harness() {
  static Harness h;
  return h;
}

// ---- seeds: real frames with the gateway's own ids ------------------------------------

std::string frame(int id, std::string_view body) {
  // The writer frames the id alone; the body is appended afterwards, which leaves the length
  // prefix too small, so it is written again below.
  tws::wire::Writer w;
  w.begin();
  w(id);
  std::string out(w.finish());
  out.append(body);
  // The length counts what follows the four prefix bytes, highest byte first: 300 bytes of id and
  // body give 0, 0, 1, 44.
  const auto n = static_cast<std::uint32_t>(out.size() - 4);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (24 - 8 * i));
  return out;
}

template <class M, class List>
std::string message(int id, M m, List list) {
  // Writes the body alone through the message's field list, at the newest client version; frame()
  // then adds the id and the length. The message is a parameter by value, so the list works on a
  // copy.
  tws::wire::Writer w;
  w.begin();
  list(w, m, tws::kMaxClientVersion);
  return frame(id, w.payload());
}

void write_seeds(Harness& h, const fs::path& root) {
  using W = tws::wire::Writer;
  // Has to run on a freshly built gateway. Each lookup below is dereferenced unchecked, so build()
  // must have left a quote, bar, history and contract request, and a stored contract, for this
  // security.
  BrokerLink& gw = *h.gw;
  const Security hk = securities()[0];
  const long quotes = *gw.market_data().request_id(hk);
  const long bars = *gw.bars().stream_id(gw.bars().bar_interval(), hk);
  const long hist = *gw.bars().history_id(gw.bars().bar_interval(), hk);
  const long details = *gw.contracts().request_id(hk);
  // The contract as the gateway resolved it goes into the order, execution and portfolio seeds, so
  // that they map back to a subscribed security instead of being turned away as foreign.
  const tws::ContractDetails hk_details = *gw.contracts().stored(hk);

  tf::TickPrice bid;
  bid.reqId = quotes;
  bid.tickType = 1;
  bid.price = 6.5;
  bid.size = tws::Decimal::parse("200");
  tf::TickPrice ask = bid;
  ask.tickType = 2;
  ask.price = 6.51;
  tf::TickSize size;
  size.reqId = quotes;
  size.tickType = 0;
  size.size = tws::Decimal::parse("300");
  tf::RealTimeBar rt;
  rt.reqId = bars;
  // Epoch seconds: 09:30:55 in Hong Kong, the last five-second slot of the minute that starts at
  // 1797903000. The second bar, at 1797903060, opens the next minute, so the pair crosses a minute
  // boundary.
  rt.time = 1797903055;
  rt.open = rt.high = rt.low = rt.close = 6.5;
  rt.volume = tws::Decimal::parse("100");
  rt.wap = tws::Decimal::parse("6.5");
  tf::RealTimeBar boundary = rt;
  boundary.time = 1797903060;
  tf::HistoricalData history;
  // With any other id the history handlers would only report an unmatched request. The date texts
  // matter as well: on_historical_data parses the bar's date before it looks up the id, and a text
  // that does not parse ends the call there.
  history.reqId = hist;
  history.startDateStr = "20261222 09:30:00 Asia/Hong_Kong";
  history.endDateStr = "20261222 10:30:00 Asia/Hong_Kong";
  history.bars.resize(2);
  history.bars[0].date = "20261222 09:30:00 Asia/Hong_Kong";
  history.bars[1].date = "20261222 09:31:00 Asia/Hong_Kong";
  for (auto& b : history.bars) {
    b.open = b.high = b.low = b.close = 6.5;
    b.volume = tws::Decimal::parse("1200");
    b.wap = tws::Decimal::parse("6.5");
    b.barCount = 12;
  }
  tf::ContractData cd;
  cd.reqId = details;
  cd.details = hk_details;
  tf::ContractDataEnd cd_end;
  cd_end.reqId = details;
  tf::OrderStatus status;
  // Both ids point at the resting order, whose framework id is the permanent id as text, and 1000
  // filled with 0 remaining matches its quantity: a complete fill.
  status.orderId = h.order_reqId;
  status.status = "Filled";
  status.filled = tws::Decimal::parse("1000");
  status.remaining = tws::Decimal::parse("0");
  status.avgFillPrice = 6.5;
  status.permId = std::stoll(h.orderid);
  // An order this gateway did not place: neither 999 nor 777777 is filed when an input starts.
  tf::OrderStatus foreign = status;
  foreign.orderId = 999;
  foreign.permId = 777777;
  tf::OpenOrder open;
  open.contract = hk_details.contract;
  open.order.orderId = 999;
  open.order.permId = 777777;
  open.order.action = "BUY";
  open.order.totalQuantity = tws::Decimal::parse("1000");
  open.order.orderType = "MKT";
  open.orderState.status = "Submitted";
  tf::ExecutionData exec;
  // TWS uses -1 for executions that arrive unasked, not in answer to a request.
  exec.reqId = -1;
  exec.contract = hk_details.contract;
  exec.execution.orderId = h.order_reqId;
  exec.execution.execId = "0000e1a7.00000001.01.01";
  exec.execution.time = "20261222 09:31:02 Asia/Hong_Kong";
  exec.execution.shares = tws::Decimal::parse("1000");
  exec.execution.cumQty = tws::Decimal::parse("1000");
  exec.execution.price = exec.execution.avgPrice = 6.5;
  exec.execution.permId = status.permId;
  // Sent ahead of the open order that ties 999 to 777777, so it arrives while its order is
  // unknown. Its own execId keeps it distinct from the first execution when both are in one input.
  tf::ExecutionData early = exec;
  early.execution.orderId = 999;
  early.execution.execId = "0000e1a7.00000002.01.01";
  early.execution.permId = 777777;
  tf::CommissionAndFees commission;
  // A commission report names no order, only the execution, so it must repeat the execId of the
  // fill and follow it in the seed.
  commission.report.execId = exec.execution.execId;
  commission.report.commissionAndFees = 1.5;
  commission.report.currency = "HKD";
  tf::AccountValue cash;
  cash.key = "CashBalance";
  cash.val = "1000000.00";
  cash.currency = "BASE";
  cash.accountName = "DU1234567";
  tf::PortfolioValue portfolio;
  portfolio.contract = hk_details.contract;
  portfolio.position = tws::Decimal::parse("1000");
  portfolio.averageCost = 6.5;
  portfolio.accountName = "DU1234567";
  tf::AccountDownloadEnd download_end;
  download_end.accountName = "DU1234567";
  tf::ErrorMessage notice;
  notice.id = -1;
  notice.errorCode = 2104;
  notice.errorString = "Market data farm connection is OK:hkfarm";
  tf::ErrorMessage refusal = notice;
  // Addressed to the contract request, unlike the notice it is copied from, whose -1 belongs to no
  // request.
  refusal.id = static_cast<int>(details);
  refusal.errorCode = 200;
  refusal.errorString = "No security definition has been found for the request";
  tf::NextValidId next;
  next.orderId = 50;

  using in = tws::IN;
  // Each seed is a run of whole frames, and their order is part of the scenario: the fill precedes
  // its commission, the early execution its open order.
  const std::pair<const char*, std::string> seeds[] = {
      {"quote", message(in::TICK_PRICE, bid, tf::tick_price_fields<W>) +
                    message(in::TICK_PRICE, ask, tf::tick_price_fields<W>) +
                    message(in::TICK_SIZE, size, tf::tick_size_fields<W>)},
      {"bars", message(in::REAL_TIME_BARS, rt, tf::real_time_bar_fields<W>) +
                   message(in::REAL_TIME_BARS, boundary, tf::real_time_bar_fields<W>)},
      {"history", message(in::HISTORICAL_DATA, history, tf::historical_data_fields<W>)},
      {"details", message(in::CONTRACT_DATA, cd, tf::contract_data_fields<W>) +
                      message(in::CONTRACT_DATA_END, cd_end, tf::version_and_id_fields<W>)},
      {"fill",
       message(in::ORDER_STATUS, status, tf::order_status_fields<W>) +
           message(in::EXECUTION_DATA, exec, tf::execution_data_fields<W>) +
           message(in::COMMISSION_AND_FEES_REPORT, commission, tf::commission_and_fees_fields<W>)},
      {"exec_before_permid", message(in::EXECUTION_DATA, early, tf::execution_data_fields<W>) +
                                 message(in::OPEN_ORDER, open, tf::open_order_fields<W>) +
                                 message(in::ORDER_STATUS, foreign, tf::order_status_fields<W>)},
      {"account",
       message(in::ACCT_VALUE, cash, tf::account_value_fields<W>) +
           message(in::PORTFOLIO_VALUE, portfolio, tf::portfolio_value_fields<W>) +
           message(in::ACCT_DOWNLOAD_END, download_end, tf::account_download_end_fields<W>)},
      {"errors", message(in::ERR_MSG, notice, tf::error_message_fields<W>) +
                     message(in::ERR_MSG, refusal, tf::error_message_fields<W>) +
                     message(in::NEXT_VALID_ID, next, tf::next_valid_id_fields<W>)},
  };
  fs::create_directories(root / "handlers");
  // All scenarios as one input. Tables are restored only between inputs, so here each scenario
  // meets what the earlier ones left behind.
  std::string all;
  for (const auto& [name, bytes] : seeds) {
    std::ofstream(root / "handlers" / name, std::ios::binary) << bytes;
    all += bytes;
  }
  std::ofstream(root / "handlers" / "all", std::ios::binary) << all;

  // The cache files the gateway wrote, for the cache fuzzer: selector byte, then the file.
  fs::create_directories(root / "contract_cache");
  const auto list = securities();
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::ifstream in(h.dir / "cache" / list[i].code, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    // The index goes into bits 1 and 2, and bit 0 stays clear so the file keeps its own header.
    // Index 2 gives byte 4, which the cache fuzzer reads as (4 >> 1) % 4 = 2, "CC.BTCUSD".
    std::ofstream(root / "contract_cache" / list[i].code, std::ios::binary)
        << static_cast<char>(i << 1) << file;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velkor_trader::VelkorTraderConfig config;
  config.TIME_STEP = 60'000;
  // Set before build(), so that the gateway is constructed and subscribed under this time step.
  velkor_trader::set_velkor_trader_config(config);
  Harness& h = harness();
  // The process id keeps fuzzers running side by side from sharing cache files.
  h.dir = fs::temp_directory_path() / ("brokerlink-handlers-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(h.dir);
  build(h);
  // The variable's value is the target directory. Seeds are written before any input has run,
  // while the tables and ids are those of the build.
  if (const char* seeds = std::getenv("BROKERLINK_FUZZ_SEEDS")) {
    write_seeds(h, seeds);
    std::fprintf(stderr, "seeds written to %s\n", seeds);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = harness();
  // Restoring before the input, not after it, gives the first input and a replayed crash file the
  // same start as every other.
  restore(h);
  // A new reader for each input, so an incomplete frame at the end of one cannot join up with the
  // start of the next.
  tws::wire::FrameReader frames(1 << 16, 64);
  try {
    frames.append(std::string_view(reinterpret_cast<const char*>(data), size));
    while (auto payload = frames.next()) {
      // A frame that does not decode costs only itself, and the loop goes on with the next. A
      // framing error is caught outside the loop: once frame boundaries are lost, the rest of the
      // input cannot be split.
      try {
        h.decoder->dispatch(*payload);
      } catch (const tws::wire::DecodeError&) {
      }
    }
  } catch (const tws::wire::FramingError&) {
  }
  // Also reached after a framing error, since the frames before it have already changed the
  // tables.
  check_tables(h);
  return 0;
}
