// Construction, settings, id draws, closing and the trade mode. Construction builds every
// table before the connection opens (callbacks may arrive from then on), waits for the
// handshake, then subscribes; any failure closes and joins before the error leaves.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <utility>

#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/connection_errors.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/market_hours.h"
#include "gateways/ib/brokerlink/supervisor.h"
#include "gateways/ib/brokerlink/waiting.h"
#include "velkor_trader/config.h"
#include "velkor_trader/console.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

const std::optional<Options>& IB() {
  // Read once, on first need; a failed read (an unreadable file) is not kept, so the
  // next construction reports it again.
  static std::mutex mutex;
  // Two layers of optional keep two cases apart: the outer one is empty until a read succeeds, the
  // inner one is empty when the read found no section. A missing section is therefore remembered
  // and not looked up again. The value is never reassigned once set, so the returned reference
  // stays usable after the lock is released.
  static std::optional<std::optional<Options>> settings;
  std::lock_guard lock(mutex);
  if (!settings) settings = velkor_trader::velkor_trader_config()->gateway("Ib");
  return *settings;
}

std::string minute_label(std::int64_t time_step_ms) {
  const double minutes = static_cast<double>(time_step_ms) / 60.0 / 1000.0;
  // 90000 ms gives 1.5 and rounds to "2Min"; 30000 ms gives 0.5 and rounds to "0Min".
  return fmt(static_cast<long long>(std::nearbyint(minutes)), "Min");  // FE_TONEAREST: ties to even
}

std::string seconds_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return fmt(wait.count() / 1000);
  return velkor_trader::format_double(static_cast<double>(wait.count()) / 1000.0);
}

std::int64_t BrokerLink::time_step() {
  return velkor_trader::velkor_trader_config()->TIME_STEP;
}

namespace {

// A section given in the setup wins, and IB() is then not called, so the framework's configuration
// is not read for it. A missing section throws from the constructor's initializer list, before any
// connection exists.
Options settings_in_use(const BrokerLinkSetup& setup) {
  if (setup.ib) return *setup.ib;
  const auto& ib = IB();
  if (!ib) {
    throw velkor_trader::LookupError(
        "No settings for the IB gateway: the configuration has no [GATEWAYS.Ib] section");
  }
  return *ib;
}

}  // namespace

// Initializers run in the header's declaration order, and several depend on it: ib_ reads setup_
// because the parameter has been moved from, bars_ needs num_of_min_bar, and trading_ takes the
// pointer held by supervisor_. securities_ and options_ are copied to the base, not moved, since
// later initializers still read them. The last argument of bars_ is the larger of two options: 60
// and an absent max_bars give 60, 60 and 500 give 500.
BrokerLink::BrokerLink(std::vector<Security> securities_, std::string gateway_name_,
                       std::optional<DateTime> start_, std::optional<DateTime> end_,
                       std::shared_ptr<const velkor_trader::BaseFees> fees_, Options options_,
                       BrokerLinkSetup setup)
    : BaseGateway(securities_, std::move(gateway_name_), options_),
      setup_(std::move(setup)),
      ib_(settings_in_use(setup_)),
      fees(std::move(fees_)),
      start(std::move(start_)),
      end(std::move(end_)),
      num_of_min_bar(options_.find_int("num_of_min_bar").value_or(60)),
      contracts_(*this, securities_),
      bars_(*this, minute_label(time_step()), securities,
            std::max(num_of_min_bar, options_.find_int("max_bars").value_or(0))),
      supervisor_(ib_.find_bool("reconnect").value_or(false) ? std::make_unique<Supervisor>(*this)
                                                             : nullptr),
      account_(*this),
      market_data_(*this, securities_),
      trading_(*this, supervisor_.get()) {
  // From here callbacks can arrive. A throw below destroys the members in reverse order,
  // `api` first, which disconnects and joins its thread before any table dies.
  api = std::make_unique<IbAPI>(*this);
  if (!wait_event(next_valid_id_event, timeouts().ib_wait,
                  "the IB connection handshake (nextValidId)")) {
    // ~BrokerLink does not run for a constructor that throws, so the disconnect is done here. Its
    // own errors are dropped so that the caller sees the handshake time-out.
    try {
      api->disconnect();
    } catch (...) {
    }
    throw HandshakeTimeoutError(
        fmt("Timed out waiting for IB connection handshake (nextValidId) after ",
            seconds_text(timeouts().ib_wait), "s. Is TWS/Gateway running and API enabled on ",
            ib_.get_text("host"), ":", ib_.get_int("port"), "?"));
  }
  // Needs the greeting, so it follows the handshake; until it runs the offset is 0 and tws_now()
  // is the wall clock.
  learn_tws_clock();
  try {
    subscribe();
  } catch (...) {
    // close() rethrows when unsubscribe() fails, before reaching its own disconnect, hence the
    // direct disconnect as a fallback.
    try {
      close();
    } catch (...) {
      try {
        api->disconnect();
      } catch (...) {
      }
    }
    // The inner handlers have ended by now, so this rethrows the error from subscribe(), not one
    // from the clean-up.
    throw;
  }
  // Started only after a complete subscription, so the close() above may call stop() on a
  // supervisor that never started.
  if (supervisor_) supervisor_->start();
}

BrokerLink::~BrokerLink() {
  if (supervisor_) supervisor_->stop();
  try {
    close();
  } catch (...) {
    // The destructor only promises that the connection and its thread are gone.
  }
  // Repeated after close() because close() may have thrown in unsubscribe(), or returned early
  // after a first call on the callback thread, which could not join itself.
  if (api) {
    api->disconnect();
    api->join();
  }
}

void BrokerLink::say(std::string_view line) const {
  if (setup_.console) {
    setup_.console(line);
  } else {
    velkor_trader::console_line(line);
  }
}

bool BrokerLink::wait_event(const Event& event, std::chrono::milliseconds timeout,
                            std::string_view what) const {
  // The event is waited for in slices so that a lost connection can be noticed between them. The
  // last callable does not return: it leaves by throwing.
  return wait_in_slices(
      *api, timeout, [&](std::chrono::milliseconds slice) { return event.wait(slice); },
      [&] { throw_connection_lost(what); });
}

// The most specific cause is tried first: a reconnecting supervisor's outage text, then a client
// id already taken, then the plain lost connection.
void BrokerLink::throw_connection_lost(std::string_view what) const {
  if (auto lost = outage()) throw velkor_trader::ConnectionError(*lost);
  if (api->client_id_in_use) {
    throw velkor_trader::ConnectionError(
        fmt("client id ", ib_.get_int("clientid"), " is already in use by another connection"));
  }
  throw velkor_trader::ConnectionError(fmt("Connection to TWS at ", ib_.get_text("host"), ":",
                                           ib_.get_int("port"), " lost while waiting for ", what));
}

WaitResult BrokerLink::wait_answer(const Event& event, long reqId,
                                   std::chrono::milliseconds timeout, std::string_view what) const {
  const bool set = wait_event(event, timeout, what);
  // A set event alone does not prove an answer, since a refusal sets it too; the refusal is
  // therefore looked up whatever the wait returned. With error 354 recorded the result is {false,
  // 354}; a plain time-out gives false and no refusal.
  if (auto refusal = refusal_of(reqId)) return {false, std::move(refusal)};
  return {set, std::nullopt};
}

std::string refusal_text(const Refusal& refusal) {
  return fmt("(error ", refusal.code, ": ", refusal.message, ")");
}

std::optional<std::string> BrokerLink::outage() const {
  if (!supervisor_ || closed_) return std::nullopt;
  return supervisor_->outage(!api->isConnected());
}

void BrokerLink::check_connected(std::string_view what) const {
  // The connection is read once: read twice, a drop between the reads would skip the
  // outage's wording that a reconnecting gateway owes its callers.
  const bool connected = api->isConnected();
  // Asked before `connected` is acted on, so an outage the supervisor still reports stops the
  // request even when the socket is open again.
  if (supervisor_ && !closed_) {
    if (auto lost = supervisor_->outage(!connected)) throw velkor_trader::ConnectionError(*lost);
  }
  if (connected) return;
  throw velkor_trader::ConnectionError(
      fmt("Not connected to TWS at ", ib_.get_text("host"), ":", ib_.get_int("port"),
          " (the connection was lost or closed); cannot ask for ", what));
}

long BrokerLink::gen_valid_id() {
  // Held for the whole draw because all draws share one event, and a second caller could clear the
  // first one's answer. The callback thread must not draw ids: it is the thread that sets the
  // event.
  std::lock_guard lock(id_draw_mutex_);
  check_connected("a request id");
  // Must come before reqIds(): the event is still set from the handshake or the last draw and
  // would end the wait at once, while clearing it afterwards could erase the new answer.
  next_valid_id_event.clear();
  api->reqIds(-1);
  if (!wait_event(next_valid_id_event, timeouts().ib_wait, "nextValidId")) {
    throw velkor_trader::TimeoutError(
        fmt("Timed out waiting for nextValidId after ", seconds_text(timeouts().ib_wait), "s"));
  }
  // Ids keep rising even if TWS repeats its number: with 1 held locally and 100 from TWS the draw
  // gives 101, and with 100 again it gives 102.
  const long id = std::max(local_valid_id, api->next_valid_id.load()) + 1;
  local_valid_id = id;
  return id;
}

void BrokerLink::close() {
  if (supervisor_) supervisor_->stop();  // at once, even mid-backoff
  // The exchange lets one caller through. The flag is already true while unsubscribe() runs, so
  // outage() stays silent meanwhile.
  if (closed_.exchange(true)) return;
  try {
    unsubscribe();
  } catch (...) {
    closed_ = false;  // not closed: the connection stays open, a later close may retry
    throw;
  }
  api->disconnect();
  api->join();
}

void BrokerLink::connect_quote() {
  throw velkor_trader::NotImplementedError("connect_quote");
}

void BrokerLink::connect_trade() {
  throw velkor_trader::NotImplementedError("connect_trade");
}

void BrokerLink::set_trade_mode(TradeMode trade_mode) {
  // Checked before anything is stored, so a rejected mode leaves the current one in place.
  if (trade_mode != TradeMode::SIMULATE && trade_mode != TradeMode::ONMARKET) {
    throw velkor_trader::ValueError(fmt("BrokerLink only supports `SIMULATE` or `ONMARKET` mode, ",
                                        trade_mode, " was passed in instead."));
  }
  std::lock_guard lock(trade_mode_mutex_);
  _trade_mode = trade_mode;
}

TradeMode BrokerLink::trade_mode() const {
  std::lock_guard lock(trade_mode_mutex_);
  return _trade_mode;
}

std::optional<std::string> BrokerLink::market_closed(const Security& security) const {
  const auto details = contracts_.stored(security);
  if (!details) return std::nullopt;
  // Qualified because the member of the same name hides the free function. An absent result means
  // either an open market or no stored details; callers cannot tell which.
  const auto closed = brokerlink::market_closed(*details, tws_now());
  if (!closed) return std::nullopt;
  return fmt("closed until ", closed->next_open, " ", closed->zone);
}

std::optional<velkor_trader::Quantity> BrokerLink::min_order_size(const Security& security) const {
  const auto details = contracts_.stored(security);
  if (!details || !details->minSize.is_set()) return std::nullopt;
  try {
    const auto size = velkor_trader::Quantity::parse(details->minSize.to_string());
    // Zero and negative sizes fall through and count as absent, so a returned size is above zero.
    if (size > velkor_trader::Quantity(0)) return size;
  } catch (const velkor_trader::ValueError&) {
    // Not a size: as if none were given.
  }
  return std::nullopt;
}

std::optional<std::string> BrokerLink::connection_lost() const {
  // Tested first, so a deliberate close is not reported as a loss.
  if (closed_) return std::nullopt;
  if (auto lost = outage()) return lost;
  if (api->isConnected()) return std::nullopt;
  return fmt("Connection to TWS at ", ib_.get_text("host"), ":", ib_.get_int("port"), " lost");
}

void BrokerLink::learn_tws_clock() {
  const auto wall = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // The greeting's time ("20270103 10:00:00 Asia/Hong_Kong"); none when its zone cannot
  // be placed here.
  const auto tws = velkor_trader::broker_instant(api->TwsConnectionTime());
  // A greeting 30 seconds ahead of the wall clock stores 30, one behind it stores a negative
  // number. An unplaceable zone stores 0, which also replaces the offset of an earlier handshake.
  tws_offset_s_ = tws ? (std::chrono::floor<std::chrono::seconds>(*tws) - wall).count() : 0;
}

std::chrono::sys_seconds BrokerLink::tws_now() const {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
         std::chrono::seconds(tws_offset_s_.load());
}

// The TWS offset is not applied here, unlike in market_closed(), which judges by tws_now().
DateTime BrokerLink::market_datetime() const {
  return velkor_trader::now_local();
}

}  // namespace brokerlink
