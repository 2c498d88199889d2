// BrokerLink: the framework's gateway to Interactive Brokers over the TWS API. The
// framework thread constructs it and calls every operation; one callback thread (IbAPI)
// fills the subsystems' tables and sets their events. Operations are grouped by subsystem,
// each group naming the file of its handlers; each subsystem's state is one member whose
// header (contracts.h, bars.h, market_data.h, trading.h, account.h)
// says what it holds, which lock guards it and which files hold its handlers. Members are declared
// in construction order; every table a callback can touch exists before the connection is opened,
// and `api` is declared last so it dies (joining its thread) first.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gateways/ib/brokerlink/account.h"
#include "gateways/ib/brokerlink/bars.h"
#include "gateways/ib/brokerlink/contracts.h"
#include "gateways/ib/brokerlink/market_data.h"
#include "gateways/ib/brokerlink/request_book.h"
#include "gateways/ib/brokerlink/tables.h"
#include "gateways/ib/brokerlink/timeouts.h"
#include "gateways/ib/brokerlink/trading.h"
#include "tws/records/records.h"
#include "velkor_trader/base_gateway.h"
#include "velkor_trader/blocking_dict.h"
#include "velkor_trader/event.h"
#include "velkor_trader/fees.h"
#include "velkor_trader/live.h"
#include "velkor_trader/options.h"

namespace brokerlink {

using velkor_trader::AccountBalance;
using velkor_trader::Bar;
using velkor_trader::BlockingDict;
using velkor_trader::CapitalDistribution;
using velkor_trader::DateTime;
using velkor_trader::Deal;
using velkor_trader::Direction;
using velkor_trader::Event;
using velkor_trader::Exchange;
using velkor_trader::Live;
using velkor_trader::Options;
using velkor_trader::Order;
using velkor_trader::OrderBook;
using velkor_trader::OrderType;
using velkor_trader::PositionData;
using velkor_trader::Quote;
using velkor_trader::TradeMode;
using velkor_trader::TradingSession;
using IbOrder = tws::Order;

// The gateway's settings section: GATEWAYS["Ib"] of the framework's configuration, read on
// first need and kept for the life of the process; empty when the section is missing.
// (Reading it when the library loads would turn a bad configuration into a crash.)
const std::optional<Options>& IB();

// The minute label of a time step in milliseconds: whole minutes, ties to even, then
// "Min" (60000 -> "1Min", 150000 -> "2Min", 20000 -> "0Min").
std::string minute_label(std::int64_t time_step_ms);

// What a deployment or a test may change about a gateway; defaults are the real values.
struct BrokerLinkSetup {
  Timeouts timeouts;
  // The settings section to use instead of IB() (tests point each gateway at its own
  // simulator); empty = IB().
  std::optional<Options> ib;
  // Where contract details are cached, relative to the working directory.
  std::filesystem::path cache_dir = ".velkor_trader_cache/ib/contractdetails";
  // The client's outgoing message limit per second; 0 turns pacing off (benchmarks).
  int max_messages_per_second = 50;
  // Where console lines go; empty = the framework's console (standard output).
  std::function<void(std::string_view)> console;
  // The subscription pass's progress line, called with its text and whether it is the last
  // one. Empty: the framework console's status line when `console` is empty too, else none.
  std::function<void(std::string_view, bool)> progress;
  // Subscribe security after security, each request waiting for its own answer, instead of
  // one step for every security at once (slower by far; kept to compare the two).
  bool sequential_subscription = false;
  // Asked while the gateway is being constructed: true (the host was asked to stop) cuts
  // the subscription pass short within a blink, and construction fails saying so.
  std::function<bool()> stop;
};

// TWS's refusal of a request: the error report that ended it at TWS.
struct Refusal {
  int code = 0;
  std::string message;
};

// How a wait for the answer to a request ended.
struct WaitResult {
  bool answered = false;
  std::optional<Refusal> refusal;  // TWS ended the request instead of answering it
};

// "(error 354: Requested market data is not subscribed)", for the messages that report it.
std::string refusal_text(const Refusal& refusal);

class IbAPI;
class Supervisor;

class BrokerLink : public velkor_trader::BaseGateway {
 public:
  // Offered to the framework with the class; nothing in the gateway reads them.
  static constexpr double SHORT_INTEREST_RATE = 0.0098;
  static constexpr const char* NAME = "IB";

  BrokerLink(std::vector<Security> securities, std::string gateway_name,
             std::optional<DateTime> start = {}, std::optional<DateTime> end = {},
             std::shared_ptr<const velkor_trader::BaseFees> fees = velkor_trader::base_fees(),
             Options options = {}, BrokerLinkSetup setup = {});
  // Closes if nobody did (errors swallowed), then joins the callback thread.
  ~BrokerLink() override;

  // ---- construction and connection (construction.cpp) ---------------------------------
  long gen_valid_id();
  // Unsubscribes, disconnects and joins the callback thread. A second call does nothing.
  // Called on the callback thread it disconnects without joining (the loop ends when
  // the callback returns; the destructor joins).
  void close() override;
  void connect_quote() override;
  void connect_trade() override;
  void set_trade_mode(TradeMode trade_mode) override;
  TradeMode trade_mode() const;  // race-free read of _trade_mode
  DateTime market_datetime() const override;
  // What broke the TWS connection, while it is broken; absent while connected or once closed.
  std::optional<std::string> connection_lost() const override;
  // With reconnect = true in the settings.
  bool reconnects() const override { return supervisor_ != nullptr; }
  // TWS's clock now, which says whether a market is open: the wall clock moved by the
  // offset the latest handshake's greeting showed (a simulator's scripted day), or the
  // wall clock itself when the greeting names a zone this machine cannot place.
  std::chrono::sys_seconds tws_now() const;
  void learn_tws_clock();  // after each handshake
  // From the stored contract details' trading hours, on TWS's clock (market_hours.h).
  std::optional<std::string> market_closed(const Security& security) const override;
  // The stored details' minSize (a board lot), absent without details or a minSize.
  std::optional<velkor_trader::Quantity> min_order_size(const Security& security) const override;

  const Options& ib_settings() const { return ib_; }
  const BrokerLinkSetup& setup() const { return setup_; }
  const Timeouts& timeouts() const { return setup_.timeouts; }
  // One whole console line.
  void say(std::string_view line) const;
  // Waits up to `timeout` for the event; true when it was set. A connection that is lost
  // meanwhile ends the wait at once with a ConnectionError naming `what`, rather than
  // leaving the caller to sit out a wait that can no longer be answered.
  bool wait_event(const Event& event, std::chrono::milliseconds timeout,
                  std::string_view what) const;
  // The ConnectionError of a connection lost while waiting for `what`.
  [[noreturn]] void throw_connection_lost(std::string_view what) const;
  // wait_event for the answer to request `reqId`, ended at once when TWS refuses the
  // request (the error handler records the refusal, then sets the request's event).
  WaitResult wait_answer(const Event& event, long reqId, std::chrono::milliseconds timeout,
                         std::string_view what) const;
  // The outage's text while the supervisor reconnects ("TWS connection lost at ...").
  std::optional<std::string> outage() const;
  // ConnectionError when the connection is gone (TWS closed it, or close() ran): a request
  // that cannot be sent fails at once instead of waiting for an answer that cannot come.
  void check_connected(std::string_view what) const;
  // The framework's time step now (ms), read from its configuration on every call.
  static std::int64_t time_step();

  // ---- contract mapping (contract_mapping.cpp) ----------------------------------------
  tws::Contract get_ib_contract_from_security(const Security& security) const;
  std::optional<Security> get_security_from_ib_contract(const tws::Contract& contract) const;

  // ---- contract details (contracts.cpp) -----------------------------------------------
  // The subsystem itself (contracts.h): its requests, stored details, size rules, handlers.
  Contracts& contracts() { return contracts_; }
  const Contracts& contracts() const { return contracts_; }
  // Request contract details; the security of a contract-details id.
  long req_contract_details(const tws::Contract& ib_contract, const Security& security) {
    return contracts_.req_contract_details(ib_contract, security);
  }
  std::optional<Security> get_security_from_ib_contractdetails_reqid(long reqId) const {
    return contracts_.get_security_from_ib_contractdetails_reqid(reqId);
  }
  std::optional<Security> get_security(std::string_view code) const override;

  // ---- subscription and refusals (subscription.cpp) -----------------------------------
  void subscribe() override;
  void unsubscribe() override;
  // Drops every stream and history id without cancelling: the connection that carried
  // them is gone, and so are they.
  void forget_streams();
  // A TWS error report about request `reqId` (after the error line is printed): one that
  // ends a request the gateway is waiting on is recorded and wakes the wait.
  void on_request_error(int reqId, int errorCode, const std::string& errorString);
  std::optional<Refusal> refusal_of(long reqId) const;
  // Contains a callback whose request id matches no request (callback thread only): one
  // console line for the first such callback of an id, nothing else touched.
  void report_unmatched_request(const char* callback, long reqId);
  // Forgets the refusals and unmatched ids seen so far, so that independent runs of the
  // handlers on one gateway (the handlers' fuzzer) start alike.
  void forget_request_reports();

  // ---- market data: quotes and order books (market_data.cpp) ---------------------------
  // The subsystem itself (market_data.h): its requests, events and handlers; `quote` and
  // `orderbook` (BaseGateway) are the framework's maps of the records it publishes.
  MarketData& market_data() { return market_data_; }
  const MarketData& market_data() const { return market_data_; }
  // Request market data (quotes and order books); the security of a market-data id.
  long req_market_data(const tws::Contract& ib_contract, const Security& security) {
    return market_data_.req_market_data(ib_contract, security);
  }
  std::optional<Security> get_security_from_ib_quotes_reqid(long reqId) const {
    return market_data_.get_security_from_ib_quotes_reqid(reqId);
  }
  void process_quote(const Quote& quote);
  void process_orderbook(const OrderBook& orderbook);
  std::optional<Quote> get_quote(const Security& security) override;
  std::optional<OrderBook> get_orderbook(const Security& security) override;

  // ---- realtime bars, historical bars, recent-data queries (realtime_bars.cpp,
  // historical_bars.cpp, recent_data.cpp) ----------------------------------------------
  // The subsystem itself (bars.h): its requests, events, reads and handlers.
  Bars& bars() { return bars_; }
  const Bars& bars() const { return bars_; }
  // Request a realtime-bar stream / history of `bar_num` bars under the label.
  long req_realtime_bars(const tws::Contract& ib_contract, const Security& security,
                         const std::string& bar_interval) {
    return bars_.req_realtime_bars(ib_contract, security, bar_interval);
  }
  long req_hist_bars(const tws::Contract& ib_contract, const Security& security,
                     const std::string& bar_interval, int bar_num, bool update = false) {
    return bars_.req_hist_bars(ib_contract, security, bar_interval, bar_num, update);
  }
  // The security and the label of a current realtime-bar / history id; absent for others.
  std::optional<Security> get_security_from_ib_bars_reqid(long reqId) const;
  std::optional<std::string> get_bar_interval_from_ib_bars_reqid(long reqId) const;
  std::optional<Security> get_security_from_ib_hist_bars_reqid(long reqId) const;
  std::optional<std::string> get_bar_interval_from_ib_hist_bars_reqid(long reqId) const;
  // A realtime bar, for the supervisor's farm check and then the bars.
  void on_realtime_bar(long reqId, long ib_time, double open_, double high, double low,
                       double close, const tws::Decimal& volume);
  std::vector<Bar> get_recent_bars(const Security& security,
                                   std::optional<std::string> bar_interval = {}) override;
  Bar get_recent_bar(const Security& security,
                     std::optional<std::string> bar_interval = {}) override;
  velkor_trader::RecentData get_recent_data(const Security& security,
                                            const Options& options = {}) override;
  CapitalDistribution get_recent_capital_distribution(const Security& security) override;
  std::vector<Bar> req_historical_bars(
      const Security& security, int periods, const std::string& freq, DateTime cur_datetime,
      std::optional<std::vector<TradingSession>> trading_sessions = {},
      const std::string& mode = "direct") override;

  // ---- trading: orders and the broker's reports on them (trading.cpp) -----------------
  // `orders` and `deals` (BaseGateway) are the framework's tables of the records.
  std::string place_order(Live<Order> order) override;
  void cancel_order(const std::string& orderid) override;
  std::optional<long> get_order_reqId_from_orderid(const std::string& orderid) const;
  // The subsystem itself (trading.h): its handlers, for IbAPI's routing, and its reads.
  Trading& trading() { return trading_; }
  const Trading& trading() const { return trading_; }

  // ---- account and positions (account.cpp) --------------------------------------------
  std::optional<Live<AccountBalance>> get_broker_balance() override;
  std::optional<Live<std::vector<PositionData>>> get_all_broker_positions() override;
  std::optional<PositionData> get_broker_position(const Security& security,
                                                  Direction direction) override;
  // The subsystem itself (account.h): its handlers, for IbAPI's routing, and its reads.
  Account& account() { return account_; }
  const Account& account() const { return account_; }

  // ---- reconnection (supervisor.cpp): the reports only the supervisor reads ---------
  // Every TWS error report, before anything else sees it: the supervisor acts on the
  // connectivity and farm notices.
  void on_connection_notice(int reqId, int errorCode, const std::string& errorString);
  void on_connection_closed();
  void on_open_orders_end();
  void on_completed_order(const IbOrder& order, const tws::OrderState& orderState);
  void on_completed_orders_end();
  void on_executions_end(int reqId);

  // ==== members, in construction order ==================================================
  // Each subsystem is one private member, a class its own header declares along with the
  // files of its handlers; its tables keep the names the framework knows them by inside it
  // (`ib_bars` inside Bars, `ib_orderids` inside Trading, ...).

 private:
  BrokerLinkSetup setup_;
  Options ib_;  // the settings section in use

 public:
  // Stored for the framework; nothing in the gateway reads them.
  std::shared_ptr<const velkor_trader::BaseFees> fees;
  std::optional<DateTime> start;
  std::optional<DateTime> end;
  // How many minute bars subscription asks for and recent-bar queries hand out.
  std::int64_t num_of_min_bar = 60;

  // ---- request ids (construction.cpp) ----
  Event next_valid_id_event;
  long local_valid_id = 1;  // the last id handed out; written only inside a draw

 private:
  mutable std::mutex id_draw_mutex_;  // one whole id draw at a time
  // TWS's refusals by request id (subscription.cpp), and the unknown ids already reported,
  // so that a stream of stray callbacks prints one line (callback thread only).
  mutable std::mutex refusals_mutex_;
  std::unordered_map<long, Refusal> refusals_;
  static constexpr std::size_t kMaxUnmatchedReported = 4096;
  std::unordered_set<long> unmatched_reported_;

  // ---- the subsystems ----
  Contracts contracts_;  // contracts.h
  Bars bars_;            // bars.h

  // ---- reconnection (supervisor.cpp), with reconnect = true in the settings ----
  // Before `api`, so callbacks always see it. It restores what the subsystems had, so it
  // reaches into their state and the id draw.
  friend class Supervisor;
  std::unique_ptr<Supervisor> supervisor_;

  Account account_;         // account.h
  MarketData market_data_;  // market_data.h
  Trading trading_;         // trading.h

  // ---- connection state (construction.cpp) ----
  mutable std::mutex trade_mode_mutex_;
  std::atomic<bool> closed_{false};
  std::atomic<std::int64_t> tws_offset_s_{0};  // TWS's clock minus the wall clock

 public:
  // The TWS connection and the callback thread (ib_api.h); last, so it is destroyed first.
  std::unique_ptr<IbAPI> api;
};

// Seconds of a wait as messages write them: "30", or "0.05" for a shortened test wait.
std::string seconds_text(std::chrono::milliseconds wait);

}  // namespace brokerlink
