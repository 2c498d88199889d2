// BrokerLink: the framework's gateway to Interactive Brokers over the TWS API. The
// framework thread constructs it and calls every operation; one callback thread (IbAPI)
// fills the tables below and sets their events. Operations and members are grouped by
// subsystem (settings and connection, request ids, contracts, bars, quotes, orders and
// account), each group naming the files of its handlers and state. Members are declared in
// construction order; every table a callback can touch exists before the connection is
// opened, and `api` is declared last so it dies (joining its thread) first.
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

#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/request_book.h"
#include "gateways/ib/brokerlink/tables.h"
#include "gateways/ib/brokerlink/timeouts.h"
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

// Subsystem state that only one subsystem's file knows (defined in its own header).
struct MarketDataState;
struct TradingState;
struct OrderStatusContent;
struct DealContent;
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
  bool reconnects() const override { return supervisor != nullptr; }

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
  // A broker size (tick size, bar volume, fill, position) as the gateway keeps it for a
  // security: exact for one traded in fractions (see fractional_sizes), else truncated to
  // a whole number; unset gives 0.
  velkor_trader::Quantity kept_size(const Security& security, const tws::Decimal& size) const;
  // Records the size rule of the security's contract details (on storing them).
  void learn_size_rule(const Security& security, const tws::ContractDetails& details);

  // ---- subscription and contract details (subscription.cpp) ---------------------------
  void subscribe() override;
  void unsubscribe() override;
  long req_contract_details(const tws::Contract& ib_contract, const Security& security);
  std::optional<Security> get_security(std::string_view code) const override;
  std::optional<Security> get_security_from_ib_contractdetails_reqid(long reqId) const;
  void on_contract_details(int reqId, const tws::ContractDetails& contractDetails);
  void on_contract_details_end(int reqId);
  // A TWS error report about request `reqId` (after the error line is printed): one that
  // ends a request the gateway is waiting on is recorded and wakes the wait.
  void on_request_error(int reqId, int errorCode, const std::string& errorString);
  std::optional<Refusal> refusal_of(long reqId) const;

  // ---- quotes and order books (quotes.cpp) --------------------------------------------
  long req_market_data(const tws::Contract& ib_contract, const Security& security);
  void on_tick_price(long reqId, int tickType, double price);
  void on_tick_size(long reqId, int tickType, tws::Decimal size);
  void process_quote(const Quote& quote);
  void process_orderbook(const OrderBook& orderbook);
  std::optional<Quote> get_quote(const Security& security) override;
  std::optional<OrderBook> get_orderbook(const Security& security) override;
  std::optional<Security> get_security_from_ib_quotes_reqid(long reqId) const;

  // ---- realtime bars, historical bars, recent-data queries (realtime_bars.cpp,
  // historical_bars.cpp, recent_data.cpp) ----------------------------------------------
  long req_realtime_bars(const tws::Contract& ib_contract, const Security& security,
                         const std::string& bar_interval);
  void on_realtime_bar(long reqId, long ib_time, double open_, double high, double low,
                       double close, tws::Decimal volume, tws::Decimal wap, int count);
  std::optional<Security> get_security_from_ib_bars_reqid(long reqId) const;
  std::optional<std::string> get_bar_interval_from_ib_bars_reqid(long reqId) const;
  long req_hist_bars(const tws::Contract& ib_contract, const Security& security,
                     const std::string& bar_interval, int bar_num, bool update = false);
  void on_historical_data(long reqId, const tws::BarData& bar);
  void on_historical_data_end(int reqId, const std::string& start, const std::string& end);
  std::optional<Security> get_security_from_ib_hist_bars_reqid(long reqId) const;
  std::optional<std::string> get_bar_interval_from_ib_hist_bars_reqid(long reqId) const;
  // Under bars_mutex: ib_bars[label][security] = the collected history, read as live bars
  // (see realtime_bars.cpp); live bars the stream closed since the history's end are kept.
  void seed_live_bars(const std::string& label, const Security& security);
  // Under bars_mutex: appends a bar the stream closed from `run`, or, at the seam with
  // history, puts it in place of the history bar of its stamp.
  void place_live_bar(const Security& security, std::vector<Bar>& finished, const Bar& bar,
                      std::span<const Bar> run, std::int64_t minutes);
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

  // ---- orders (orders.cpp) --------------------------------------------------------------
  std::string place_order(Live<Order> order) override;
  void cancel_order(const std::string& orderid) override;
  std::optional<long> get_order_reqId_from_orderid(const std::string& orderid) const;
  void on_open_order(long orderId, const tws::Contract& contract, const IbOrder& order,
                     const tws::OrderState& orderState);
  // The reports as their handlers decoded them (order_reports.h).
  void on_order_status(const OrderStatusContent& content);
  void on_exec_details(const DealContent& content);
  void on_commission(const tws::CommissionAndFeesReport& report);

  // ---- account and positions (account.cpp) --------------------------------------------
  std::optional<Live<AccountBalance>> get_broker_balance() override;
  std::optional<Live<std::vector<PositionData>>> get_all_broker_positions() override;
  std::optional<PositionData> get_broker_position(const Security& security,
                                                  Direction direction) override;
  void on_account_value(const std::string& key, const std::string& val, const std::string& currency,
                        const std::string& accountName);
  void on_portfolio(const tws::Contract& contract, tws::Decimal position, double marketPrice,
                    double marketValue, double averageCost, double unrealizedPNL,
                    double realizedPNL, const std::string& accountName);
  void on_account_download_end(const std::string& accountName);

  // ==== members, in construction order, by subsystem ====================================
  // Each section names the files holding the subsystem's handlers. The tables keep the names
  // the framework knows them by.

  // ---- settings and connection (construction.cpp) ----
 private:
  BrokerLinkSetup setup_;
  Options ib_;  // the settings section in use

 public:
  std::shared_ptr<const velkor_trader::BaseFees> fees;
  std::optional<DateTime> start;
  std::optional<DateTime> end;
  std::int64_t num_of_min_bar = 60;
  // Finished bars kept per label and security: at least num_of_min_bar and a trading day
  // of the minute label (named option max_bars), so a week-long run stays flat.
  std::int64_t max_bars = 0;

  // ---- request ids (construction.cpp) and TWS's refusals of them (subscription.cpp) ----
  // Each kind's ids (the *_reqid tables) are a RequestBook, in its subsystem's section: an
  // id and its route back to the entry change together there, and nowhere else.
  Event next_valid_id_event;
  long local_valid_id = 1;                     // written only inside a draw, under id_draw_mutex
  mutable std::mutex id_draw_mutex;            // one whole id draw at a time
  mutable std::mutex refusals_mutex;           // refusals
  std::unordered_map<long, Refusal> refusals;  // request id -> TWS's refusal of it

  // ---- contracts (subscription.cpp, contract_mapping.cpp, contract_cache.h) ----
  // ib_contractdetails under contracts_mutex: placement changes the cached contract in
  // place while the callback thread matches and maps contracts. The match keys of the
  // contract-details answers are callback-thread state in MarketDataState.
  SecurityTable<Event> ib_contractdetails_done;
  SecurityTable<std::optional<tws::ContractDetails>> ib_contractdetails;
  RequestBook ib_contractdetails_reqid;
  // Whether each security's sizes are fractions (read by every size callback, so atomic).
  SecurityTable<std::atomic<bool>> ib_fractional_sizes;
  mutable std::mutex contracts_mutex;

  // ---- bars (realtime_bars.cpp, historical_bars.cpp, recent_data.cpp, bar_helpers.h) ----
  // ib_bars, ib_bars_num, ib_hist_bars, ib_hist_bars_num and the seam state below under
  // bars_mutex.
  std::string bar_interval;
  std::vector<std::string> bar_req;
  LabelTable<Event> ib_bars_done;
  LabelTable<Event> ib_bars_req_done;
  LabelTable<std::vector<Bar>> ib_bars;
  RequestBook ib_bars_reqid;  // realtime streams
  LabelTable<std::int64_t> ib_bars_num;
  LabelTable<Event> ib_hist_bars_done;
  LabelTable<std::vector<Bar>> ib_hist_bars;
  RequestBook ib_hist_bars_reqid;
  LabelTable<std::int64_t> ib_hist_bars_num;
  mutable std::mutex bars_mutex;
  // Where seeded history meets the live bars of the stream label.
  struct BarSeam {
    DateTime stamp;       // the newest history bar's stamp: the end of its interval
    DateTime covered_to;  // the history's data ends here; 5-second bars from here on are new
  };
  std::unordered_map<Security, BarSeam> bar_seams;
  std::unordered_map<Security, DateTime> live_bars_through;  // newest bar the stream closed
  std::unordered_map<long, DateTime> hist_bars_end;          // request id -> where its data ends
  std::unordered_set<long> cancelled_bar_streams;  // replaced streams; late bars are dropped

  // ---- quotes and order books (quotes.cpp, market_data_state.h) ----
  // Written only by the callback thread after construction; the framework reads the
  // published copies (BaseGateway's quote and orderbook maps).
  SecurityTable<Event> ib_quotes_done;
  SecurityTable<std::optional<Quote>> ib_quotes;
  // One market-data request serves the quote and the order book: one book of its ids, whose
  // routes the tick path reads without a lock (see quotes.cpp).
  RequestBook ib_quotes_reqid;
  SecurityTable<Event> ib_orderbooks_done;
  SecurityTable<std::optional<OrderBook>> ib_orderbooks;
  const RequestBook& ib_orderbooks_reqid = ib_quotes_reqid;
  std::unique_ptr<MarketDataState> market_data;  // the callback thread's own state

  // ---- orders and account (orders.cpp, order_conversions.h, account.cpp, trading_state.h) ----
  BlockingDict<std::string, Live<AccountBalance>> ib_accounts;
  BlockingDict<std::string, Live<std::vector<PositionData>>> ib_positions;
  BlockingDict<long, long long> ib_orderids;         // TWS order id -> permanent id
  BlockingDict<long, std::string> ib_dealids;        // TWS order id -> latest execution id
  BlockingDict<std::string, double> ib_commissions;  // execution id -> commission and fees
  // Executions waiting for their order; the balance and positions the callbacks fill.
  std::unique_ptr<TradingState> trading;

  // ---- reconnection (supervisor.cpp) ----
  // With reconnect = true in the settings; before `api`, so callbacks always see it.
  std::unique_ptr<Supervisor> supervisor;

  // ---- connection state (construction.cpp) ----
 private:
  mutable std::mutex trade_mode_mutex_;
  std::atomic<bool> closed_{false};

 public:
  // The TWS connection and the callback thread; last, so it is destroyed first.
  std::unique_ptr<IbAPI> api;
};

// Seconds of a wait as messages write them: "30", or "0.05" for a shortened test wait.
std::string seconds_text(std::chrono::milliseconds wait);

}  // namespace brokerlink
