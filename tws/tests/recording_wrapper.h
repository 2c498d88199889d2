// A wrapper that records each callback as one text line, so tests compare call
// sequences as data.
#pragma once

#include <charconv>
#include <mutex>
#include <string>
#include <vector>

#include "tws/messages/ewrapper.h"

namespace tws::testing {

// Each callback turns its arguments into one line, the callback name first and single spaces
// between values, and hands it to add(). Changing the order or format of a line changes what tests
// must expect. The mutex lets a test read the log while callbacks arrive on another thread.
class RecordingWrapper : public EWrapper {
 public:
  // Returns a copy, so the caller can go through it without the lock while new lines are added.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Gives the next comparison a fresh start; a callback that runs afterwards on another thread
  // still adds its line.
  void clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  // The three flags always take three characters in a fixed order, with a dash for false:
  // canAutoExecute and preOpen without pastLimit give "A-O".
  void tickPrice(TickerId id, TickType field, double price, const TickAttrib& a) override {
    add("tickPrice " + std::to_string(id) + " " + std::to_string(field) + " " + num(price) + " " +
        (a.canAutoExecute ? "A" : "-") + (a.pastLimit ? "P" : "-") + (a.preOpen ? "O" : "-"));
  }
  void tickSize(TickerId id, TickType field, Decimal size) override {
    add("tickSize " + std::to_string(id) + " " + std::to_string(field) + " " + size.to_string());
  }
  // The value comes last because it is free text and may contain spaces.
  void tickString(TickerId id, TickType t, const std::string& v) override {
    add("tickString " + std::to_string(id) + " " + std::to_string(t) + " " + v);
  }
  void tickGeneric(TickerId id, TickType t, double v) override {
    add("tickGeneric " + std::to_string(id) + " " + std::to_string(t) + " " + num(v));
  }
  void tickSnapshotEnd(int reqId) override { add("tickSnapshotEnd " + std::to_string(reqId)); }
  // An empty exchange text still keeps its two separators, so it shows up as two spaces in a row.
  void tickReqParams(int id, double minTick, const std::string& bbo, int perms) override {
    add("tickReqParams " + std::to_string(id) + " " + num(minTick) + " " + bbo + " " +
        std::to_string(perms));
  }
  void marketDataType(TickerId id, int t) override {
    add("marketDataType " + std::to_string(id) + " " + std::to_string(t));
  }
  // Writes all arguments in callback order. With client id 3, an empty whyHeld and a cap of 0, the
  // line ends in "3  0" with two spaces.
  void orderStatus(OrderId id, const std::string& status, Decimal filled, Decimal remaining,
                   double avg, long long permId, int parentId, double last, int clientId,
                   const std::string& whyHeld, double mktCap) override {
    add("orderStatus " + std::to_string(id) + " " + status + " " + filled.to_string() + " " +
        remaining.to_string() + " " + num(avg) + " " + std::to_string(permId) + " " +
        std::to_string(parentId) + " " + num(last) + " " + std::to_string(clientId) + " " +
        whyHeld + " " + num(mktCap));
  }
  // Logs just enough to identify the order and its state. Prices and quantities are left out, so a
  // test of those has to look at the order itself.
  void openOrder(OrderId id, const Contract& c, const Order& o, const OrderState& s) override {
    add("openOrder " + std::to_string(id) + " " + c.symbol + " " + o.action + " " +
        std::to_string(o.permId) + " " + s.status);
  }
  void openOrderEnd() override { add("openOrderEnd"); }
  // The callback has no order id, so permId is what tells completed orders apart.
  void completedOrder(const Contract& c, const Order& o, const OrderState& s) override {
    add("completedOrder " + c.symbol + " " + o.action + " " + std::to_string(o.permId) + " " +
        s.status + " " + s.completedTime + " " + s.completedStatus);
  }
  void completedOrdersEnd() override { add("completedOrdersEnd"); }
  // Records the execution id and cumulative quantity, but not the price, side or shares of the
  // single fill.
  void execDetails(int reqId, const Contract& c, const Execution& e) override {
    add("execDetails " + std::to_string(reqId) + " " + c.symbol + " " + e.execId + " " +
        e.cumQty.to_string());
  }
  void execDetailsEnd(int reqId) override { add("execDetailsEnd " + std::to_string(reqId)); }
  // The execution id links this line to its execDetails line; the realized PnL and yield are not
  // logged.
  void commissionAndFeesReport(const CommissionAndFeesReport& r) override {
    add("commissionAndFeesReport " + r.execId + " " + num(r.commissionAndFees));
  }
  // Key, value, currency, account: a value without a currency leaves two spaces before the
  // account.
  void updateAccountValue(const std::string& k, const std::string& v, const std::string& cur,
                          const std::string& acct) override {
    add("updateAccountValue " + k + " " + v + " " + cur + " " + acct);
  }
  void updatePortfolio(const Contract& c, Decimal pos, double price, double value, double cost,
                       double upnl, double rpnl, const std::string& acct) override {
    add("updatePortfolio " + c.symbol + " " + pos.to_string() + " " + num(price) + " " +
        num(value) + " " + num(cost) + " " + num(upnl) + " " + num(rpnl) + " " + acct);
  }
  void updateAccountTime(const std::string& t) override { add("updateAccountTime " + t); }
  void accountDownloadEnd(const std::string& a) override { add("accountDownloadEnd " + a); }
  void accountSummary(int reqId, const std::string& a, const std::string& tag, const std::string& v,
                      const std::string& cur) override {
    add("accountSummary " + std::to_string(reqId) + " " + a + " " + tag + " " + v + " " + cur);
  }
  void accountSummaryEnd(int reqId) override { add("accountSummaryEnd " + std::to_string(reqId)); }
  // Includes the trading class, which can separate positions that share a symbol.
  void position(const std::string& a, const Contract& c, Decimal pos, double cost) override {
    add("position " + a + " " + c.symbol + " " + c.tradingClass + " " + pos.to_string() + " " +
        num(cost));
  }
  void positionEnd() override { add("positionEnd"); }
  void accountUpdateMulti(int reqId, const std::string& a, const std::string& model,
                          const std::string& key, const std::string& v,
                          const std::string& cur) override {
    add("accountUpdateMulti " + std::to_string(reqId) + " " + a + " " + model + " " + key + " " +
        v + " " + cur);
  }
  void accountUpdateMultiEnd(int reqId) override {
    add("accountUpdateMultiEnd " + std::to_string(reqId));
  }
  // An unset amount is not hidden: it appears as 1.7976931348623157e+308.
  void pnl(int reqId, double daily, double unrealized, double realized) override {
    add("pnl " + std::to_string(reqId) + " " + num(daily) + " " + num(unrealized) + " " +
        num(realized));
  }
  void pnlSingle(int reqId, Decimal pos, double daily, double unrealized, double realized,
                 double value) override {
    add("pnlSingle " + std::to_string(reqId) + " " + pos.to_string() + " " + num(daily) + " " +
        num(unrealized) + " " + num(realized) + " " + num(value));
  }
  void managedAccounts(const std::string& a) override { add("managedAccounts " + a); }
  void contractDetails(int reqId, const ContractDetails& d) override {
    add("contractDetails " + std::to_string(reqId) + " " + d.contract.symbol + " " +
        num(d.minTick) + " " + d.longName);
  }
  void contractDetailsEnd(int reqId) override {
    add("contractDetailsEnd " + std::to_string(reqId));
  }
  // Prices go through num(), while volume and average price keep their Decimal text.
  void historicalData(TickerId id, const BarData& b) override {
    add("historicalData " + std::to_string(id) + " " + b.date + " " + num(b.open) + " " +
        num(b.high) + " " + num(b.low) + " " + num(b.close) + " " + b.volume.to_string() + " " +
        b.wap.to_string() + " " + std::to_string(b.barCount));
  }
  void historicalDataEnd(int id, const std::string& s, const std::string& e) override {
    add("historicalDataEnd " + std::to_string(id) + " " + s + " " + e);
  }
  // Same layout as historicalData under another name, so a test can tell later updates from the
  // initial bars. Keep the two in step.
  void historicalDataUpdate(TickerId id, const BarData& b) override {
    add("historicalDataUpdate " + std::to_string(id) + " " + b.date + " " + num(b.open) + " " +
        num(b.high) + " " + num(b.low) + " " + num(b.close) + " " + b.volume.to_string() + " " +
        b.wap.to_string() + " " + std::to_string(b.barCount));
  }
  void realtimeBar(TickerId id, long time, double o, double h, double l, double c, Decimal vol,
                   Decimal wap, int count) override {
    add("realtimeBar " + std::to_string(id) + " " + std::to_string(time) + " " + num(o) + " " +
        num(h) + " " + num(l) + " " + num(c) + " " + vol.to_string() + " " + wap.to_string() + " " +
        std::to_string(count));
  }
  void nextValidId(OrderId id) override { add("nextValidId " + std::to_string(id)); }
  void currentTime(long t) override { add("currentTime " + std::to_string(t)); }
  // The JSON text is added with its own space only when present: id 5, time 0, code 200 and
  // message "bad" give "error 5 0 200 bad" with nothing trailing.
  void error(int id, long long t, int code, const std::string& msg,
             const std::string& json) override {
    add("error " + std::to_string(id) + " " + std::to_string(t) + " " + std::to_string(code) + " " +
        msg + (json.empty() ? "" : " " + json));
  }
  void connectionClosed() override { add("connectionClosed"); }

 protected:
  // Every line enters the log here, in the order in which callers get the lock. It is protected so
  // that a derived wrapper can add its own lines to the same sequence.
  void add(std::string s) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(s));
  }
  // Gives the shortest text that reads back as the same double: 187.5 stays "187.5" and 100.0
  // becomes "100". std::to_string would print six decimals and lose small values. That form needs
  // at most 24 characters, so the buffer of 32 suffices.
  static std::string num(double d) {
    char buf[32];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, p);
  }

 private:
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace tws::testing
