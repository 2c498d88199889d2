// The gateway's TWS connection. IbAPI is at once the client and its own wrapper: every
// callback of the connection arrives at its handlers, on the one callback thread it starts,
// and each handler hands over to the gateway in a few lines. It owns that thread and joins
// it when it dies, so no callback ever runs against a destroyed gateway.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "tws/client/eclient.h"
#include "tws/messages/ewrapper.h"

namespace brokerlink {

class BrokerLink;

// IbAPI's callback side, a class apart from its client side; IbAPI overrides what it handles.
class IbWrapper : public tws::EWrapper {};

class IbClient : public tws::EClient {
 public:
  explicit IbClient(tws::EWrapper* wrapper);
  // Orders, cancels and the open- and completed-order requests always go out classically.
  bool useProtoBuf(int msgId) override;
};

class IbAPI : public IbWrapper, public IbClient {
 public:
  // Reads host, port and clientid from the gateway's settings (LookupError when one is
  // missing, before any connection), connects, then starts the callback thread. A refused
  // connection fails here with a ConnectionError carrying error 502's report.
  explicit IbAPI(BrokerLink& gateway);
  ~IbAPI() override;  // disconnects and joins

  void close();  // disconnects; nothing else
  // Waits for the callback thread to end; does nothing on that thread itself.
  void join();
  bool on_callback_thread() const { return std::this_thread::get_id() == loop_id.load(); }
  // The supervisor's reconnection: waits for the old loop to end, connects again with the
  // same settings and starts a new callback thread. false when TWS is not there; then
  // take_connect_failure() says why.
  bool reopen();
  // The report of the last failed connect (error 502), once; empty when there was none.
  std::string take_connect_failure();

  BrokerLink& gateway;
  std::string host;
  int port = 0;
  int clientid = 0;
  std::atomic<long> next_valid_id{0};
  // TWS refused our client id (error 326) before closing the connection.
  std::atomic<bool> client_id_in_use{false};
  std::thread thread;
  std::atomic<std::thread::id> loop_id{};  // the running callback thread's id

 private:
  // Error 502 is reported by connect() on the connecting thread; the caller reads it from
  // here once connect() returned false, so no handler ever throws.
  std::mutex connect_failure_mutex_;
  std::string connect_failure_;

 public:
  // session and errors
  void nextValidId(tws::OrderId orderId) override;
  void error(int reqId, long long errorTime, int errorCode, const std::string& errorString,
             const std::string& advancedOrderRejectJson) override;
  void marketDataType(tws::TickerId reqId, int marketDataType) override;
  void connectionClosed() override;

  // contract details
  void contractDetails(int reqId, const tws::ContractDetails& contractDetails) override;
  void contractDetailsEnd(int reqId) override;

  // quotes and order books
  void tickPrice(tws::TickerId reqId, tws::TickType tickType, double price,
                 const tws::TickAttrib& attrib) override;
  void tickSize(tws::TickerId reqId, tws::TickType tickType, tws::Decimal size) override;
  void tickString(tws::TickerId reqId, tws::TickType tickType, const std::string& value) override;
  void tickGeneric(tws::TickerId reqId, tws::TickType tickType, double value) override;

  // bars
  void realtimeBar(tws::TickerId reqId, long ib_time, double open_, double high, double low,
                   double close, tws::Decimal volume, tws::Decimal wap, int count) override;
  void historicalData(tws::TickerId reqId, const tws::BarData& bar) override;
  void historicalDataEnd(int reqId, const std::string& start, const std::string& end) override;
  void historicalDataUpdate(tws::TickerId reqId, const tws::BarData& bar) override;

  // orders
  void openOrder(tws::OrderId orderId, const tws::Contract& contract, const tws::Order& order,
                 const tws::OrderState& orderState) override;
  void orderStatus(tws::OrderId orderId, const std::string& status, tws::Decimal filled,
                   tws::Decimal remaining, double avgFillPrice, long long permId, int parentId,
                   double lastFillPrice, int clientId, const std::string& whyHeld,
                   double mktCapPrice) override;
  void execDetails(int reqId, const tws::Contract& contract,
                   const tws::Execution& execution) override;
  void execDetailsEnd(int reqId) override;
  void openOrderEnd() override;
  void completedOrder(const tws::Contract& contract, const tws::Order& order,
                      const tws::OrderState& orderState) override;
  void completedOrdersEnd() override;
  void commissionAndFeesReport(const tws::CommissionAndFeesReport& report) override;

  // account
  void updateAccountValue(const std::string& key, const std::string& val,
                          const std::string& currency, const std::string& accountName) override;
  void updatePortfolio(const tws::Contract& contract, tws::Decimal position, double marketPrice,
                       double marketValue, double averageCost, double unrealizedPNL,
                       double realizedPNL, const std::string& accountName) override;
  void updateAccountTime(const std::string& timeStamp) override;
  void accountDownloadEnd(const std::string& accountName) override;
  void managedAccounts(const std::string& accountsList) override;
  void accountSummary(int reqId, const std::string& account, const std::string& tag,
                      const std::string& value, const std::string& currency) override;
  void accountSummaryEnd(int reqId) override;
};

}  // namespace brokerlink
