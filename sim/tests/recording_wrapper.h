// An EWrapper for the simulator's tests: every callback becomes one JSON event in arrival
// order, and the test thread waits for events with a time-out. Paired with an EClient whose
// loop runs on its own thread, it drives the simulator exactly as the gateway does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tws/client/eclient.h"
#include "tws/messages/ewrapper.h"

namespace twssim::testing {

using Json = nlohmann::json;

class RecordingWrapper : public tws::EWrapper {
 public:
  // Events so far.
  std::vector<Json> events() const;
  // Waits until `count` events named `cb` (and passing `where`, when given) arrived.
  std::vector<Json> wait(const std::string& cb, std::size_t count = 1,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5),
                         std::function<bool(const Json&)> where = {}) const;
  // The events named `cb` that arrived so far.
  std::vector<Json> of(const std::string& cb) const;

  void tickPrice(tws::TickerId id, tws::TickType field, double price,
                 const tws::TickAttrib& a) override;
  void tickSize(tws::TickerId id, tws::TickType field, tws::Decimal size) override;
  void tickString(tws::TickerId id, tws::TickType field, const std::string& value) override;
  void marketDataType(tws::TickerId id, int type) override;
  void tickSnapshotEnd(int id) override;
  void currentTime(long time) override;
  void orderStatus(tws::OrderId id, const std::string& status, tws::Decimal filled,
                   tws::Decimal remaining, double avg, long long perm, int parent, double last,
                   int client, const std::string& why, double cap) override;
  void openOrder(tws::OrderId id, const tws::Contract& c, const tws::Order& o,
                 const tws::OrderState& s) override;
  void execDetails(int req_id, const tws::Contract& c, const tws::Execution& e) override;
  void commissionAndFeesReport(const tws::CommissionAndFeesReport& r) override;
  void updateAccountValue(const std::string& key, const std::string& val,
                          const std::string& currency, const std::string& account) override;
  void updatePortfolio(const tws::Contract& c, tws::Decimal position, double price, double value,
                       double cost, double unrealized, double realized,
                       const std::string& account) override;
  void updateAccountTime(const std::string& t) override;
  void accountDownloadEnd(const std::string& account) override;
  void openOrderEnd() override;
  void completedOrder(const tws::Contract& c, const tws::Order& o,
                      const tws::OrderState& s) override;
  void completedOrdersEnd() override;
  void execDetailsEnd(int req_id) override;
  void accountSummary(int req_id, const std::string& account, const std::string& tag,
                      const std::string& value, const std::string& currency) override;
  void accountSummaryEnd(int req_id) override;
  void position(const std::string& account, const tws::Contract& c, tws::Decimal pos,
                double avg_cost) override;
  void positionEnd() override;
  void accountUpdateMulti(int req_id, const std::string& account, const std::string& model,
                          const std::string& key, const std::string& value,
                          const std::string& currency) override;
  void accountUpdateMultiEnd(int req_id) override;
  void pnl(int req_id, double daily, double unrealized, double realized) override;
  void pnlSingle(int req_id, tws::Decimal pos, double daily, double unrealized, double realized,
                 double value) override;
  void managedAccounts(const std::string& accounts) override;
  void contractDetails(int req_id, const tws::ContractDetails& d) override;
  void contractDetailsEnd(int req_id) override;
  void historicalData(tws::TickerId id, const tws::BarData& bar) override;
  void historicalDataEnd(int id, const std::string& start, const std::string& end) override;
  void historicalDataUpdate(tws::TickerId id, const tws::BarData& bar) override;
  void realtimeBar(tws::TickerId id, long time, double open, double high, double low, double close,
                   tws::Decimal volume, tws::Decimal wap, int count) override;
  void nextValidId(tws::OrderId id) override;
  void error(int id, long long time, int code, const std::string& text,
             const std::string& reject) override;
  void connectionClosed() override;

 private:
  void push(Json event);
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Json> events_;
};

// An EClient connected to the simulator with its message loop on its own thread.
class Connection {
 public:
  Connection(int port, int client_id);
  ~Connection();
  tws::EClient& client() { return client_; }
  RecordingWrapper& events() { return wrapper_; }
  bool connected() const { return connected_; }

 private:
  RecordingWrapper wrapper_;
  tws::EClient client_{wrapper_};
  bool connected_ = false;
  std::thread loop_;
};

tws::Contract contract(const char* symbol, const char* sec_type, const char* exchange,
                       const char* currency, const char* expiry = "");

}  // namespace twssim::testing
