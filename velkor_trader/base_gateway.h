// The framework's gateway interface. A framework program drives any gateway through this
// base: it holds the securities, the trade mode and the hand-over maps (quote, orderbook,
// orders, deals), and declares every framework-facing operation. Operations a gateway does
// not override fail with NotImplementedError naming the operation.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velkor_trader/blocking_dict.h"
#include "velkor_trader/datetime.h"
#include "velkor_trader/enums.h"
#include "velkor_trader/live.h"
#include "velkor_trader/options.h"
#include "velkor_trader/quantity.h"
#include "velkor_trader/records.h"
#include "velkor_trader/security.h"

namespace velkor_trader {

// What get_recent_data serves: one field's value, or a map from field name to value.
using RecentValue = std::variant<Bar, CapitalDistribution>;
using RecentDataMap = std::map<std::string, RecentValue>;
using RecentData = std::variant<Bar, CapitalDistribution, RecentDataMap>;

// One trading session as the date-times that bound it.
using TradingSession = std::vector<DateTime>;

class BaseGateway {
 public:
  BaseGateway(std::vector<Security> securities, std::string gateway_name, Options options = {});
  virtual ~BaseGateway();
  BaseGateway(const BaseGateway&) = delete;
  BaseGateway& operator=(const BaseGateway&) = delete;

  // Connection and mode.
  virtual void close();
  virtual void connect_quote();
  virtual void connect_trade();
  virtual void set_trade_mode(TradeMode trade_mode);  // the base stores any mode
  virtual DateTime market_datetime() const;           // the base reads the local clock
  // What broke the gateway's broker connection, while it is broken: a host stops trusting
  // its quotes and orders. Absent while connected, once closed, and for the base.
  virtual std::optional<std::string> connection_lost() const;
  // Whether the gateway restores a lost connection itself: a host then rides out an outage
  // (calls fail meanwhile) instead of ending its job. False for the base.
  virtual bool reconnects() const;
  // When the security's market is closed now (a weekend, a holiday, a night, a break), how
  // long, as the broker's sessions tell it: "closed until 2027-01-04 09:30 Asia/Hong_Kong".
  // Its quotes are then the last session's. Absent while open, when the gateway cannot tell,
  // and for the base.
  virtual std::optional<std::string> market_closed(const Security& security) const;
  // The smallest quantity the broker takes in one order of the security (a board lot, a
  // coin's minimum), from what the gateway knows of its contract. Absent when unknown.
  virtual std::optional<Quantity> min_order_size(const Security& security) const;

  // Subscription.
  virtual void subscribe();
  virtual void unsubscribe();
  virtual std::optional<Security> get_security(std::string_view code) const;

  // Market data. Overrides repeat these defaults: defaults bind to the static type.
  virtual std::optional<Quote> get_quote(const Security& security);
  virtual std::optional<OrderBook> get_orderbook(const Security& security);
  virtual std::vector<Bar> get_recent_bars(const Security& security,
                                           std::optional<std::string> bar_interval = {});
  virtual Bar get_recent_bar(const Security& security,
                             std::optional<std::string> bar_interval = {});
  virtual RecentData get_recent_data(const Security& security, const Options& options = {});
  virtual CapitalDistribution get_recent_capital_distribution(const Security& security);
  virtual std::vector<Bar> req_historical_bars(
      const Security& security, int periods, const std::string& freq, DateTime cur_datetime,
      std::optional<std::vector<TradingSession>> trading_sessions = {},
      const std::string& mode = "direct");

  // Trading. The order is a live record: the gateway stores this very record in `orders`
  // and the callback thread updates it, so the caller sees fills through its handle.
  virtual std::string place_order(Live<Order> order);
  virtual void cancel_order(const std::string& orderid);

  // Account. Balance and positions are live: late broker reports still update them.
  virtual std::optional<Live<AccountBalance>> get_broker_balance();
  virtual std::optional<Live<std::vector<PositionData>>> get_all_broker_positions();
  virtual std::optional<PositionData> get_broker_position(const Security& security,
                                                          Direction direction);

  std::vector<Security> securities;  // in the order given
  std::string gateway_name;
  Options options;  // the named options the gateway was constructed with
  TradeMode _trade_mode = TradeMode::SIMULATE;

  // Hand-over maps: the callback thread puts, the framework thread waits and reads.
  BlockingDict<Security, Quote> quote;
  BlockingDict<Security, OrderBook> orderbook;
  BlockingDict<std::string, Live<Order>> orders;  // by order id text
  BlockingDict<std::string, Deal> deals;          // by deal id
};

}  // namespace velkor_trader
