// Reconnection (settings key reconnect = true): a thread of its own that sees the TWS
// connection drop, reconnects with backoff, and then restores what the gateway had: every
// market-data and realtime-bar subscription under new ids, the minute bars missed meanwhile
// (from history), the fills made meanwhile (one deal per execution id) and every order's
// status. It also acts on TWS's connectivity notices (1100/1101/1102) and farm notices.
// Without the key none of this exists and a lost connection stays lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "tws/records/records.h"
#include "velkor_trader/datetime.h"
#include "velkor_trader/records.h"

namespace brokerlink {

class BrokerLink;

class Supervisor {
 public:
  explicit Supervisor(BrokerLink& gateway);
  void start();   // once the gateway is subscribed
  ~Supervisor();  // stop()
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // On the constructing thread, before start(): the connection dropped during the start-up
  // pass. Reconnects with the backoff while `within` allows; true once reconnected (the pass
  // then runs again). `host_stop` (the host asked to stop) ends the backoff and the
  // handshake wait within a slice: false then too.
  bool ride_out(std::chrono::milliseconds within, std::function<bool()> host_stop = {});

  // Ends the thread at once (a backoff or handshake wait is cut short) and joins it; on
  // the callback thread only asks it to end.
  void stop();

  // While reconnecting: "TWS connection lost at 22:45:02; reconnecting, attempt 3".
  // With `disconnected`, a drop the callback thread has not reported yet counts already.
  std::optional<std::string> outage(bool disconnected = false) const;

  // From the callback thread.
  void on_connection_closed();
  void on_error(int reqId, int code, const std::string& text);
  void on_execution(int reqId, const std::string& execId, const std::string& time);
  void on_executions_end(int reqId);
  void on_open_order(long long permId);
  void on_open_orders_end();
  void on_completed_order(const tws::Order& order, const tws::OrderState& state);
  void on_completed_orders_end();
  void on_realtime_bar(long reqId);
  // From the framework's thread: a cancel sent just before a drop may never have left, so
  // it is sent again after reconciliation while its order is still open.
  void on_cancel(long orderId);

 private:
  void run();
  bool stopping() const;
  // Sleeps up to `wait`; false when stop() came meanwhile.
  bool pause(std::chrono::milliseconds wait);
  void reconnect();
  // Attempts with backoff until reconnected (true), stopped, or `until` passed.
  bool reconnect_until(std::optional<std::chrono::steady_clock::time_point> until);
  void on_connection_closed_locked();
  bool attempt(std::string& why);
  void restore(const char* why);
  // Every subscription, or with `bars_only` the realtime bars of those securities alone.
  int resubscribe(const std::unordered_set<velkor_trader::Security>* bars_only = nullptr);
  void reconcile();
  void resend_cancels();
  void check_farm();

  BrokerLink& gw_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  // Only while ride_out runs on the constructing thread, before the thread starts.
  std::function<bool()> host_stop_;
  bool lost_ = false;         // the connection dropped; the thread has not reconnected yet
  bool outage_ = false;       // from the drop until the handshake of a new connection
  bool resubscribe_ = false;  // 1101: TWS kept the connection but lost the subscriptions
  std::string reason_;        // what broke the connection, when TWS said
  velkor_trader::DateTime lost_at_{};
  int attempt_ = 0;
  // Farm notices: broken at, OK again at; bars checked two bar lengths after OK.
  std::optional<std::chrono::steady_clock::time_point> farm_ok_;
  std::unordered_set<std::string> broken_farms_;  // farms broken and not OK again yet
  std::unordered_map<long, std::chrono::steady_clock::time_point> bar_arrivals_;  // by stream id
  // Reconciliation of one restore.
  long exec_req_ = -1;
  bool execs_done_ = false, open_done_ = false, completed_done_ = false;
  std::unordered_set<std::string> new_execs_;
  std::unordered_set<long long> orders_seen_;
  std::unordered_set<long> cancels_;  // TWS order ids asked to cancel
  std::string last_execution_;        // the newest execution's time, as TWS wrote it
  velkor_trader::DateTime last_execution_at_{};
  std::string since_lost_;  // last_execution_ when the connection was lost
  // Subscriptions whose old id is dropped and whose new request has not gone out yet: a
  // restore cut short by the next drop takes them up again (supervisor thread only).
  std::unordered_set<velkor_trader::Security> unrestored_market_data_,
      unrestored_bars_;  // the newest execution's time, as TWS wrote it
  std::thread thread_;
};

}  // namespace brokerlink
