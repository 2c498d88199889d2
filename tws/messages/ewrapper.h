// The callback interface of our TWS edition: EClient::run() decodes each incoming
// message and calls one of these, on the thread that runs the loop, in message order.
// Every callback has a harmless default, so a wrapper overrides only what it needs.
// Signatures follow the broker's API (error time before the code; commissionAndFeesReport).
// Stable: callbacks are only ever added.
#pragma once

#include <string>

#include "tws/records/records.h"

namespace tws {

class EWrapper {
 public:
  virtual ~EWrapper() = default;

  // market data
  virtual void tickPrice(TickerId /*tickerId*/, TickType /*field*/, double /*price*/,
                         const TickAttrib& /*attrib*/) {}
  virtual void tickSize(TickerId /*tickerId*/, TickType /*field*/, Decimal /*size*/) {}
  virtual void tickString(TickerId /*tickerId*/, TickType /*tickType*/,
                          const std::string& /*value*/) {}
  virtual void tickGeneric(TickerId /*tickerId*/, TickType /*tickType*/, double /*value*/) {}
  virtual void tickSnapshotEnd(int /*reqId*/) {}
  virtual void tickReqParams(int /*tickerId*/, double /*minTick*/,
                             const std::string& /*bboExchange*/, int /*snapshotPermissions*/) {}
  virtual void marketDataType(TickerId /*reqId*/, int /*marketDataType*/) {}

  // orders
  virtual void orderStatus(OrderId /*orderId*/, const std::string& /*status*/, Decimal /*filled*/,
                           Decimal /*remaining*/, double /*avgFillPrice*/, long long /*permId*/,
                           int /*parentId*/, double /*lastFillPrice*/, int /*clientId*/,
                           const std::string& /*whyHeld*/, double /*mktCapPrice*/) {}
  virtual void openOrder(OrderId /*orderId*/, const Contract& /*contract*/, const Order& /*order*/,
                         const OrderState& /*orderState*/) {}
  virtual void openOrderEnd() {}
  virtual void completedOrder(const Contract& /*contract*/, const Order& /*order*/,
                              const OrderState& /*orderState*/) {}
  virtual void completedOrdersEnd() {}
  virtual void execDetails(int /*reqId*/, const Contract& /*contract*/,
                           const Execution& /*execution*/) {}
  virtual void execDetailsEnd(int /*reqId*/) {}
  virtual void commissionAndFeesReport(const CommissionAndFeesReport& /*commissionAndFeesReport*/) {
  }

  // account
  virtual void updateAccountValue(const std::string& /*key*/, const std::string& /*val*/,
                                  const std::string& /*currency*/,
                                  const std::string& /*accountName*/) {}
  virtual void updatePortfolio(const Contract& /*contract*/, Decimal /*position*/,
                               double /*marketPrice*/, double /*marketValue*/,
                               double /*averageCost*/, double /*unrealizedPNL*/,
                               double /*realizedPNL*/, const std::string& /*accountName*/) {}
  virtual void updateAccountTime(const std::string& /*timeStamp*/) {}
  virtual void accountDownloadEnd(const std::string& /*accountName*/) {}
  virtual void accountSummary(int /*reqId*/, const std::string& /*account*/,
                              const std::string& /*tag*/, const std::string& /*value*/,
                              const std::string& /*currency*/) {}
  virtual void accountSummaryEnd(int /*reqId*/) {}
  virtual void position(const std::string& /*account*/, const Contract& /*contract*/,
                        Decimal /*position*/, double /*avgCost*/) {}
  virtual void positionEnd() {}
  virtual void accountUpdateMulti(int /*reqId*/, const std::string& /*account*/,
                                  const std::string& /*modelCode*/, const std::string& /*key*/,
                                  const std::string& /*value*/, const std::string& /*currency*/) {}
  virtual void accountUpdateMultiEnd(int /*reqId*/) {}
  virtual void pnl(int /*reqId*/, double /*dailyPnL*/, double /*unrealizedPnL*/,
                   double /*realizedPnL*/) {}
  virtual void pnlSingle(int /*reqId*/, Decimal /*pos*/, double /*dailyPnL*/,
                         double /*unrealizedPnL*/, double /*realizedPnL*/, double /*value*/) {}
  virtual void managedAccounts(const std::string& /*accountsList*/) {}

  // contracts
  virtual void contractDetails(int /*reqId*/, const ContractDetails& /*contractDetails*/) {}
  virtual void contractDetailsEnd(int /*reqId*/) {}

  // bars
  virtual void historicalData(TickerId /*reqId*/, const BarData& /*bar*/) {}
  virtual void historicalDataEnd(int /*reqId*/, const std::string& /*startDateStr*/,
                                 const std::string& /*endDateStr*/) {}
  virtual void historicalDataUpdate(TickerId /*reqId*/, const BarData& /*bar*/) {}
  virtual void realtimeBar(TickerId /*reqId*/, long /*time*/, double /*open*/, double /*high*/,
                           double /*low*/, double /*close*/, Decimal /*volume*/, Decimal /*wap*/,
                           int /*count*/) {}

  // session
  virtual void nextValidId(OrderId /*orderId*/) {}
  virtual void currentTime(long /*time*/) {}
  // errorTime is the report's time stamp in ms since the epoch; 0 when the server's
  // version does not send one (as at every version this edition negotiates).
  virtual void error(int /*id*/, long long /*errorTime*/, int /*errorCode*/,
                     const std::string& /*errorString*/,
                     const std::string& /*advancedOrderRejectJson*/) {}
  // The peer closed the connection or the stream broke (not called after disconnect()).
  virtual void connectionClosed() {}
};

}  // namespace tws
