// The EWrapper of twscli: prints every callback as one JSON line ({"cb":name, arguments
// under the API's names}) and tells the input side when the session is ready (first
// nextValidId) and when TWS has ended it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tws/messages/ewrapper.h"
#include "tws/tools/line_writer.h"
#include "tws/tools/record_json.h"

namespace tws::tools {

// Two sides meet here: the message loop's thread, which makes the EWrapper callbacks, and another
// thread, which waits for the session to become ready or to end. They share three flags, guarded
// by one mutex and announced through one condition variable. The mutex and the reference member
// make the object impossible to copy or assign, so it has to stay in one place for as long as the
// client calls into it.
class JsonWrapper : public EWrapper {
 public:
  explicit JsonWrapper(LineWriter& out) : out_(out) {}

  // True once nextValidId has arrived, false when `timeout` ran out or the session ended.
  bool wait_ready(std::chrono::milliseconds timeout);
  // The message loop has returned (called by the loop's thread).
  void mark_loop_ended();
  // Waits up to `timeout` for the loop to end; true if it has.
  bool wait_loop_ended(std::chrono::milliseconds timeout);
  // Const although it reads a flag that another thread may set, which is why the mutex below is
  // mutable.
  bool closed_by_peer() const;

  void tickPrice(TickerId tickerId, TickType field, double price,
                 const TickAttrib& attrib) override;
  void tickSize(TickerId tickerId, TickType field, Decimal size) override;
  void tickString(TickerId tickerId, TickType tickType, const std::string& value) override;
  void tickGeneric(TickerId tickerId, TickType tickType, double value) override;
  void tickSnapshotEnd(int reqId) override;
  void tickReqParams(int tickerId, double minTick, const std::string& bboExchange,
                     int snapshotPermissions) override;
  void marketDataType(TickerId reqId, int marketDataType) override;
  // permId is a long long while parentId and clientId are int, so permId must not pass through an
  // int on its way to the output.
  void orderStatus(OrderId orderId, const std::string& status, Decimal filled, Decimal remaining,
                   double avgFillPrice, long long permId, int parentId, double lastFillPrice,
                   int clientId, const std::string& whyHeld, double mktCapPrice) override;
  // Contract, Order and OrderState each have their own to_json, so one line can carry all three as
  // nested objects.
  void openOrder(OrderId orderId, const Contract& contract, const Order& order,
                 const OrderState& orderState) override;
  void openOrderEnd() override;
  void completedOrder(const Contract& contract, const Order& order,
                      const OrderState& orderState) override;
  void completedOrdersEnd() override;
  void execDetails(int reqId, const Contract& contract, const Execution& execution) override;
  void execDetailsEnd(int reqId) override;
  void commissionAndFeesReport(const CommissionAndFeesReport& report) override;
  void updateAccountValue(const std::string& key, const std::string& val,
                          const std::string& currency, const std::string& accountName) override;
  void updatePortfolio(const Contract& contract, Decimal position, double marketPrice,
                       double marketValue, double averageCost, double unrealizedPNL,
                       double realizedPNL, const std::string& accountName) override;
  void updateAccountTime(const std::string& timeStamp) override;
  void accountDownloadEnd(const std::string& accountName) override;
  void accountSummary(int reqId, const std::string& account, const std::string& tag,
                      const std::string& value, const std::string& currency) override;
  void accountSummaryEnd(int reqId) override;
  void position(const std::string& account, const Contract& contract, Decimal position,
                double avgCost) override;
  void positionEnd() override;
  void accountUpdateMulti(int reqId, const std::string& account, const std::string& modelCode,
                          const std::string& key, const std::string& value,
                          const std::string& currency) override;
  void accountUpdateMultiEnd(int reqId) override;
  void pnl(int reqId, double dailyPnL, double unrealizedPnL, double realizedPnL) override;
  void pnlSingle(int reqId, Decimal pos, double dailyPnL, double unrealizedPnL, double realizedPnL,
                 double value) override;
  void managedAccounts(const std::string& accountsList) override;
  void contractDetails(int reqId, const ContractDetails& contractDetails) override;
  void contractDetailsEnd(int reqId) override;
  // Delivers one bar per call; historicalDataEnd marks the end of the requested range.
  void historicalData(TickerId reqId, const BarData& bar) override;
  void historicalDataEnd(int reqId, const std::string& startDateStr,
                         const std::string& endDateStr) override;
  // With keepUpToDate set in the request, bars go on arriving here after historicalDataEnd, so
  // that end is not the end of the stream.
  void historicalDataUpdate(TickerId reqId, const BarData& bar) override;
  void realtimeBar(TickerId reqId, long time, double open, double high, double low, double close,
                   Decimal volume, Decimal wap, int count) override;
  // May arrive more than once, since reqIds asks for it again; only the first arrival changes
  // readiness.
  void nextValidId(OrderId orderId) override;
  void currentTime(long time) override;
  // TWS sends notices as well as failures through this callback, so a call does not by itself mean
  // that the session is over.
  void error(int id, long long errorTime, int errorCode, const std::string& errorString,
             const std::string& advancedOrderRejectJson) override;
  void connectionClosed() override;

 private:
  void print(const Json& line);

  // Held by reference: the LineWriter must outlive this object. It has its own mutex, separate
  // from mu_.
  LineWriter& out_;
  // Guards the three flags below. Mutable so that const readers can lock it too.
  mutable std::mutex mu_;
  std::condition_variable changed_;
  // All three flags start false, so a wait begun before the first callback really waits.
  bool ready_ = false;
  bool loop_ended_ = false;
  // Kept apart from loop_ended_, because a loop can also return without the peer having closed the
  // connection.
  bool closed_by_peer_ = false;
};

}  // namespace tws::tools
