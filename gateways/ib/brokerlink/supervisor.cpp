// The reconnection supervisor. Its thread sleeps until the callback thread reports a closed
// connection or a notice, then does the slow work itself: the callback thread never waits.
#include "gateways/ib/brokerlink/supervisor.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <vector>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/market_hours.h"
#include "gateways/ib/brokerlink/order_conversions.h"
#include "gateways/ib/brokerlink/subscription_pass.h"
#include "gateways/ib/brokerlink/waiting.h"
#include "velkor_trader/datetime.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;
using Steady = std::chrono::steady_clock;

namespace {

// "03:09:52": the time of day of the framework's own text form, to the second.
std::string clock_text(velkor_trader::DateTime t) {
  return velkor_trader::to_string(std::chrono::floor<std::chrono::seconds>(t)).substr(11);
}

std::string where(const BrokerLink& gw) {
  return fmt(gw.ib_settings().get_text("host"), ":", gw.ib_settings().get_int("port"));
}

bool is_farm_broken(int code) {
  return code == 2103 || code == 2105 || code == 2157;
}
bool is_farm_ok(int code) {
  return code == 2104 || code == 2106 || code == 2158;
}

// One farm of one kind, the same for its break and its OK: "2103:hfarm" for "Market data
// farm connection is broken:hfarm" and "Market data farm connection is OK:hfarm".
std::string farm_key(int code, const std::string& text) {
  const int kind = is_farm_ok(code) ? code - 1 : code;
  const auto colon = text.rfind(':');
  return fmt(kind, ":", colon == std::string::npos ? std::string() : text.substr(colon + 1));
}

}  // namespace

Supervisor::Supervisor(BrokerLink& gateway) : gw_(gateway) {}

void Supervisor::start() {
  thread_ = std::thread([this] { run(); });
}

Supervisor::~Supervisor() {
  stop();
  if (thread_.joinable()) thread_.detach();  // only when stopped from the callback thread
}

void Supervisor::stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable() && !gw_.api->on_callback_thread() &&
      std::this_thread::get_id() != thread_.get_id()) {
    thread_.join();
  }
}

bool Supervisor::stopping() const {
  {
    std::lock_guard lock(mu_);
    if (stop_) return true;
  }
  return host_stop_ && host_stop_();
}

bool Supervisor::pause(std::chrono::milliseconds wait) {
  const auto until = Steady::now() + wait;
  while (true) {
    // The host's stop is a test, not a notice: asked between short slices.
    auto left = until - Steady::now();
    if (host_stop_) left = std::min<Steady::duration>(left, kWaitSlice);
    {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, left, [&] { return stop_; })) return false;
    }
    if (host_stop_ && host_stop_()) return false;
    if (Steady::now() >= until) return true;
  }
}

std::optional<std::string> Supervisor::outage(bool disconnected) const {
  std::lock_guard lock(mu_);
  if (!outage_ && !disconnected) return std::nullopt;
  return fmt("TWS connection lost at ", clock_text(outage_ ? lost_at_ : velkor_trader::now_local()),
             "; reconnecting, attempt ", outage_ ? std::max(attempt_, 1) : 1);
}

void Supervisor::on_connection_closed() {
  {
    std::lock_guard lock(mu_);
    if (stop_ || lost_) return;
    on_connection_closed_locked();
  }
  cv_.notify_all();
}

void Supervisor::on_connection_closed_locked() {
  lost_ = true;
  outage_ = true;
  attempt_ = 0;
  lost_at_ = velkor_trader::now_local();
  // What was missed starts at the newest execution seen until now, not at one that the
  // next connection reports before reconciliation asks.
  since_lost_ = last_execution_;
}

void Supervisor::on_error(int /*reqId*/, int code, const std::string& text) {
  std::unique_lock lock(mu_);
  switch (code) {
    case 504:
    case 507:
    case 509:
    case 1300:
      reason_ = fmt("error ", code, ": ", text);
      return;
    case 1100:
      lock.unlock();
      gw_.say("TWS lost its connection to IB (1100); the link is degraded until it is restored");
      return;
    case 1101:
      resubscribe_ = true;
      lock.unlock();
      gw_.say("TWS restored its connection to IB with data lost (1101); resubscribing");
      cv_.notify_all();
      return;
    case 1102:
      lock.unlock();
      gw_.say("TWS restored its connection to IB with data kept (1102)");
      return;
    default:
      break;
  }
  // Every connection opens with an OK of each farm; only an OK that ends a break of that
  // farm can leave feeds dead.
  if (is_farm_broken(code)) {
    broken_farms_.insert(farm_key(code, text));
    farm_ok_.reset();
  } else if (is_farm_ok(code) && !outage_ && broken_farms_.erase(farm_key(code, text)) != 0) {
    farm_ok_ = Steady::now();
    cv_.notify_all();
  }
}

void Supervisor::on_cancel(long orderId) {
  std::lock_guard lock(mu_);
  cancels_.insert(orderId);
}

void Supervisor::on_realtime_bar(long reqId) {
  std::lock_guard lock(mu_);
  bar_arrivals_[reqId] = Steady::now();
}

void Supervisor::on_execution(int reqId, const std::string& execId, const std::string& time) {
  std::lock_guard lock(mu_);
  // TWS's own clock, in its own words: the filter then reads it as TWS wrote it.
  // The newest execution, live (request id -1, the idle value of exec_req_ too) or
  // reconciled; one whose time does not read is not a time to ask from.
  try {
    const auto at = velkor_trader::try_parsing_datetime(time);
    if (last_execution_.empty() || at > last_execution_at_) {
      last_execution_ = time;
      last_execution_at_ = at;
    }
  } catch (const std::exception&) {
  }
  const bool reconciling = exec_req_ >= 0 && reqId == exec_req_;
  if (reconciling && !gw_.deals.try_get(execId)) new_execs_.insert(execId);
}

void Supervisor::on_executions_end(int reqId) {
  {
    std::lock_guard lock(mu_);
    if (reqId != exec_req_) return;
    execs_done_ = true;
  }
  cv_.notify_all();
}

void Supervisor::on_open_order(long long permId) {
  std::lock_guard lock(mu_);
  if (exec_req_ >= 0 && permId != 0 && gw_.orders.try_get(fmt(permId))) orders_seen_.insert(permId);
}

void Supervisor::on_open_orders_end() {
  {
    std::lock_guard lock(mu_);
    open_done_ = true;
  }
  cv_.notify_all();
}

// An order that ended while nobody was connected: reqOpenOrders no longer lists it, so its
// last status comes from the completed orders, applied to its record if it is ours.
void Supervisor::on_completed_order(const tws::Order& order, const tws::OrderState& state) {
  if (order.permId == 0) return;
  auto record = gw_.orders.try_get(fmt(order.permId));
  if (!record) return;
  VKOrderStatus status;
  try {
    status = convert_orderstatus_ib2vk(state.status);
  } catch (const std::exception&) {
    return;
  }
  gw_.trading().apply_completed_order(order.permId, order.filledQuantity, status, *record);
  std::lock_guard lock(mu_);
  orders_seen_.insert(order.permId);
}

void Supervisor::on_completed_orders_end() {
  {
    std::lock_guard lock(mu_);
    completed_done_ = true;
  }
  cv_.notify_all();
}

void Supervisor::run() {
  while (true) {
    {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, std::chrono::milliseconds(100),
                   [&] { return stop_ || lost_ || resubscribe_; });
      if (stop_) return;
    }
    try {
      bool lost, again;
      {
        std::lock_guard lock(mu_);
        lost = lost_;
        again = resubscribe_;
        resubscribe_ = false;
      }
      if (!lost && !gw_.api->isConnected()) {
        on_connection_closed();  // a drop that no callback reported
        lost = true;
      }
      if (lost) {
        reconnect();
      } else if (again) {
        const int n = resubscribe();
        gw_.say(fmt("Resubscribed ", n, " securities"));
      } else {
        check_farm();
      }
    } catch (const std::exception& e) {
      // Nothing leaves this thread; the next round tries again.
      gw_.say(fmt("Reconnection step failed: ", e.what()));
    }
  }
}

void Supervisor::reconnect() {
  if (reconnect_until(std::nullopt)) restore("reconnected");
}

bool Supervisor::ride_out(std::chrono::milliseconds within, std::function<bool()> host_stop) {
  {
    std::lock_guard lock(mu_);
    if (!lost_) on_connection_closed_locked();  // a drop the loop has not reported yet
  }
  host_stop_ = std::move(host_stop);
  const bool back = reconnect_until(Steady::now() + within);
  host_stop_ = nullptr;
  return back;
}

bool Supervisor::reconnect_until(std::optional<Steady::time_point> until) {
  std::string reason;
  {
    std::lock_guard lock(mu_);
    reason = reason_.empty() ? std::string("TWS closed the connection") : reason_;
    reason_.clear();
  }
  gw_.say(fmt("TWS connection lost at ", clock_text(lost_at_), " (", reason, "); reconnecting to ",
              where(gw_)));
  const auto& backoff = gw_.timeouts().reconnect_backoff;
  for (int n = 1;; ++n) {
    {
      std::lock_guard lock(mu_);
      attempt_ = n;
    }
    const auto wait = backoff.empty() ? std::chrono::milliseconds(30'000)
                                      : backoff[std::min<std::size_t>(n - 1, backoff.size() - 1)];
    if (until && Steady::now() + wait > *until) return false;
    if (!pause(wait)) return false;
    gw_.say(fmt("Reconnecting to TWS at ", where(gw_), ", attempt ", n));
    std::string why;
    if (attempt(why)) {
      {
        std::lock_guard lock(mu_);
        lost_ = false;
        outage_ = false;
        farm_ok_.reset();
        broken_farms_.clear();  // a new connection: every stream is asked anew
      }
      gw_.learn_tws_clock();
      gw_.say(fmt("Reconnected to TWS at ", where(gw_), " after ", n, " attempt(s)"));
      return true;
    }
    if (stopping()) return false;
    gw_.say(fmt("Reconnection attempt ", n, " failed: ", why));
  }
}

// One attempt: connect, start a callback thread, wait for the handshake. The id draw lock
// is held throughout, so no draw clears the handshake's event under it.
bool Supervisor::attempt(std::string& why) {
  std::lock_guard draw(gw_.id_draw_mutex_);
  gw_.api->client_id_in_use = false;
  gw_.next_valid_id_event.clear();
  if (!gw_.api->reopen()) {
    // TWS's message alone, without the report's framing.
    why = gw_.api->take_connect_failure();
    if (const auto at = why.find("ErrorMsg:"); at != std::string::npos) {
      why = why.substr(at + 9, why.find(" advancedOrderRejectJson:") - at - 9);
    }
    if (why.empty()) why = "could not connect";
    return false;
  }
  const auto deadline = Steady::now() + gw_.timeouts().ib_wait;
  while (!gw_.next_valid_id_event.wait(kWaitSlice)) {
    if (stopping()) {
      why = "closing";
    } else if (gw_.api->client_id_in_use) {
      why = fmt("client id ", gw_.ib_settings().get_int("clientid"),
                " still in use (326), the old session is tearing down; retrying later");
    } else if (!gw_.api->isConnected()) {
      why = "TWS closed the connection during the handshake";
    } else if (Steady::now() >= deadline) {
      why = fmt("no nextValidId within ", seconds_text(gw_.timeouts().ib_wait), "s");
    } else {
      continue;
    }
    gw_.api->disconnect();
    gw_.api->join();
    {
      // The loop reported this close; it is this attempt's, not a new loss.
      std::lock_guard lock(mu_);
      lost_ = true;
    }
    return false;
  }
  return true;
}

void Supervisor::restore(const char* /*why*/) {
  const int n = resubscribe();
  gw_.say(fmt("Resubscribed ", n, " securities"));
  reconcile();
}

// Every security with a market-data or bar subscription asks again under new ids, through
// the subscription pass; the old ids are dropped from the indexes first, so nothing sent
// under them matches again.
int Supervisor::resubscribe(const std::unordered_set<Security>* bars_only) {
  auto& gw = gw_;
  gw.api->reqMarketDataType(tws::MarketDataTypeEnum::REALTIME);
  SubscriptionPlan plan;
  plan.bars = SubscriptionPlan::Bars::kRefill;
  plan.throw_on_failure = false;
  plan.settle = false;
  plan.progress = false;
  plan.stop = [this] { return stopping(); };
  for (const Security& security : gw.contracts().securities()) {
    if (bars_only && !bars_only->count(security)) continue;
    if (!gw.contracts().has(security)) continue;
    // The old market-data id stops routing at once: its late ticks touch nothing.
    if (!bars_only && gw.market_data().forget(security)) {
      unrestored_market_data_.insert(security);
    }
    const std::optional<long> old_stream = gw.bars().drop_stream(security);
    if (old_stream) unrestored_bars_.insert(security);
    // Still open at TWS unless the connection that carried it is gone: cancelled, so it
    // does not keep one of TWS's stream slots.
    if (old_stream && bars_only) gw.api->cancelRealTimeBars(*old_stream);
    unsigned steps = 0;
    if (unrestored_market_data_.count(security)) steps |= SubscriptionPlan::kMarketData;
    if (unrestored_bars_.count(security)) {
      steps |= SubscriptionPlan::kHistory | SubscriptionPlan::kRealtime;
    }
    if (steps) plan.items.push_back({security, steps});
  }
  plan.sent = [this](SubscriptionPlan::Step step, const Security& security) {
    (step == SubscriptionPlan::kMarketData ? unrestored_market_data_ : unrestored_bars_)
        .erase(security);
  };
  if (!run_subscription_pass(gw, plan)) return 0;
  return static_cast<int>(plan.items.size());
}

// Fills and order states missed while nobody was connected: executions at or after the last
// one seen (that one comes again, and more of its second may; a deal is kept by its
// execution id, so one seen twice is still one deal), open orders, completed orders.
void Supervisor::reconcile() {
  auto& gw = gw_;
  const long reqId = gw.gen_valid_id();
  std::string since;
  {
    std::lock_guard lock(mu_);
    exec_req_ = reqId;
    execs_done_ = open_done_ = completed_done_ = false;
    new_execs_.clear();
    orders_seen_.clear();
    since = since_lost_;
  }
  tws::ExecutionFilter filter;
  filter.clientId = static_cast<int>(gw.ib_settings().get_int("clientid"));
  filter.time = since;  // none seen: the whole day's
  gw.api->reqExecutions(static_cast<int>(reqId), filter);
  gw.api->reqOpenOrders();
  gw.api->reqCompletedOrders(true);
  std::unique_lock lock(mu_);
  const bool ended = cv_.wait_for(lock, gw.timeouts().ib_wait, [&] {
    return stop_ || (execs_done_ && open_done_ && completed_done_);
  });
  const auto k = new_execs_.size();
  const auto m = orders_seen_.size();
  const bool answered = execs_done_ && open_done_ && completed_done_;
  exec_req_ = -1;
  lock.unlock();
  // A close() while TWS was still answering ends the wait too: that is no reconciliation.
  gw.say(fmt("Reconciled ", k, " executions and ", m, " orders",
             answered ? std::string()
                      : std::string(ended ? " (closed before TWS finished answering)"
                                          : " (TWS did not finish answering)")));
  resend_cancels();
}

void Supervisor::resend_cancels() {
  std::vector<long> open;
  {
    std::lock_guard lock(mu_);
    for (auto it = cancels_.begin(); it != cancels_.end();) {
      const auto record = gw_.orders.try_get(fmt(*it));
      const auto status =
          record ? record->read([](const Order& o) { return o.status; }) : VKOrderStatus::UNKNOWN;
      if (!record || status == VKOrderStatus::FILLED || status == VKOrderStatus::CANCELLED ||
          status == VKOrderStatus::FAILED) {
        it = cancels_.erase(it);
      } else {
        open.push_back(*it);
        ++it;
      }
    }
  }
  for (const long id : open) {
    gw_.say(
        fmt("[cancel_order] reqId=", id, " sent again: the order is still open after the outage"));
    gw_.api->cancelOrder(id, tws::OrderCancel());
  }
}

// Two bar lengths after a farm came back, a realtime-bar feed that has sent nothing since
// is dead at TWS: that feed alone is asked again.
void Supervisor::check_farm() {
  std::chrono::steady_clock::time_point ok;
  {
    std::lock_guard lock(mu_);
    if (!farm_ok_) return;
    ok = *farm_ok_;
  }
  auto wait = gw_.timeouts().farm_resume;
  if (wait.count() == 0) wait = std::chrono::milliseconds(2 * BrokerLink::time_step());
  if (Steady::now() < ok + wait) return;
  {
    std::lock_guard lock(mu_);
    farm_ok_.reset();
  }
  // A closed market sends no bars: its silence is no dead feed.
  std::unordered_set<Security> closed;
  const auto now = gw_.tws_now();
  for (const Security& security : gw_.contracts().securities()) {
    const auto details = gw_.contracts().stored(security);
    if (details && market_closed(*details, now)) closed.insert(security);
  }
  std::unordered_set<Security> dead;
  gw_.bars().for_each_stream([&](const Security& security, std::optional<long> id) {
    if (!id || closed.count(security)) return;
    std::lock_guard lock(mu_);
    const auto arrived = bar_arrivals_.find(*id);
    if (arrived == bar_arrivals_.end() || arrived->second < ok) dead.insert(security);
  });
  if (dead.empty()) return;
  gw_.say(fmt("Realtime bars of ", dead.size(),
              " securities did not resume after the data farm came back; resubscribing them"));
  const int n = resubscribe(&dead);
  gw_.say(fmt("Resubscribed ", n, " securities"));
}

// ---- the reports only the supervisor reads, handed over by the callback receiver ----

void BrokerLink::on_connection_notice(int reqId, int errorCode, const std::string& errorString) {
  if (supervisor_) supervisor_->on_error(reqId, errorCode, errorString);
}

void BrokerLink::on_connection_closed() {
  if (supervisor_) supervisor_->on_connection_closed();
}

void BrokerLink::on_open_orders_end() {
  if (supervisor_) supervisor_->on_open_orders_end();
}

void BrokerLink::on_completed_order(const IbOrder& order, const tws::OrderState& orderState) {
  if (supervisor_) supervisor_->on_completed_order(order, orderState);
}

void BrokerLink::on_completed_orders_end() {
  if (supervisor_) supervisor_->on_completed_orders_end();
}

void BrokerLink::on_executions_end(int reqId) {
  if (supervisor_) supervisor_->on_executions_end(reqId);
}

}  // namespace brokerlink
