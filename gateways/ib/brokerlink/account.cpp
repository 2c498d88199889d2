// Balance and positions. Each request opens the account subscription, waits for the end
// of its own download, closes it and returns the record that download filled: an earlier
// request's record would be older than the question. The balance stays live, so values
// that come after the request still reach the caller's handle; a position list is the
// snapshot of its own download.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#include "gateways/ib/brokerlink/account.h"
#include "gateways/ib/brokerlink/bar_helpers.h"
#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "gateways/ib/brokerlink/waiting.h"
#include "velkor_trader/datetime.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

namespace {

// An account value's text as a number (blanks around it allowed); anything else is a
// ValueError.
double account_number(const std::string& key, const std::string& val) {
  std::string_view text(val);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw velkor_trader::ValueError(fmt("Account value ", key, "='", val, "' is not a number"));
  }
  return value;
}

// One report, by the first row its key and currency match. TWS sends many other keys,
// some of them not numbers (AccountCode, AccountType): they are ignored, unparsed.
void apply_account_value(velkor_trader::AccountBalance& b, const std::string& key,
                         const std::string& val, const std::string& currency) {
  const auto number = [&] { return account_number(key, val); };
  if (key == "CashBalance") {
    const double value = number();
    if (currency == "BASE") {
      b.cash = value;
    } else {
      b.cash_by_currency[currency] = value;
    }
  } else if (key == "AvailableFunds") {
    // The base figure wins; another currency's stands in only until one comes.
    if (currency == "BASE" || currency == "USD" || currency.empty() || b.available_cash == 0) {
      b.available_cash = number();
    }
  } else if (key == "BuyingPower") {
    b.net_cash_power = number();
  } else if (key == "MaintMarginReq") {
    b.maintenance_margin = number();
  } else if (key == "UnrealizedPnL") {
    b.unrealized_pnl = number();
  } else if (key == "RealizedPnL") {
    b.realized_pnl = number();
  }
}

// Waits for the download a request asked for; false after the account wait. A lost
// connection ends it at once with a ConnectionError, since then no download can end.
template <class Ended>
bool wait_download(const BrokerLink& gw, std::mutex& mutex, std::condition_variable& cv,
                   Ended ended) {
  std::unique_lock lock(mutex);
  return wait_in_slices(
      *gw.api, gw.timeouts().account_wait,
      [&](std::chrono::milliseconds slice) { return cv.wait_for(lock, slice, ended); },
      [&] {
        lock.unlock();
        gw.check_connected("the account download");
      });
}

// The framework's maps have no erase; emptied by making them again in place.
template <class Dict>
void remake_empty(Dict& dict) {
  dict.~Dict();
  new (&dict) Dict();
}

}  // namespace

// One request: a fresh record for the callbacks to fill (`start`, under the account lock,
// gives the request's number), the subscription open until that download ended, and what
// the download published under the account.
template <class Record, class Start>
std::optional<Live<Record>> Account::request(std::string_view what,
                                             const std::uint64_t& ended_count,
                                             BlockingDict<std::string, Live<Record>>& published,
                                             Start start) {
  const std::string account = gw_.ib_settings().get_text("broker_account");
  std::lock_guard request(request_mutex_);
  gw_.check_connected(what);
  std::uint64_t asked = 0;
  {
    std::lock_guard lock(mutex_);
    asked = start();
  }
  gw_.api->reqAccountUpdates(true, account);
  const bool ended =
      wait_download(gw_, mutex_, download_ended_, [&] { return ended_count >= asked; });
  gw_.api->reqAccountUpdates(false, account);
  if (!ended) return std::nullopt;
  return published.try_get(account);
}

std::optional<Account::Balance> Account::request_balance() {
  return request("the account balance", balance_ended_, ib_accounts, [this] {
    // Empty unless values came before any record.
    AccountBalance fresh = std::exchange(early_balance_, {});
    balance_ = Balance(std::move(fresh));
    return ++balance_asked_;
  });
}

std::optional<Account::Positions> Account::request_positions() {
  return request("the account positions", positions_ended_, ib_positions, [this] {
    positions_ = Positions();
    return ++positions_asked_;
  });
}

std::optional<Account::Balance> Account::published_balance(const std::string& account) const {
  return ib_accounts.try_get(account);
}

std::optional<Account::Positions> Account::published_positions(const std::string& account) const {
  return ib_positions.try_get(account);
}

void Account::start_afresh() {
  remake_empty(ib_accounts);
  remake_empty(ib_positions);
  std::lock_guard lock(mutex_);
  balance_.reset();
  positions_.reset();
  early_balance_ = {};
  balance_asked_ = balance_ended_ = positions_asked_ = positions_ended_ = 0;
}

void Account::on_account_value(const std::string& key, const std::string& val,
                               const std::string& currency, const std::string& accountName) {
  if (accountName != gw_.ib_settings().get_text("broker_account")) return;
  std::lock_guard lock(mutex_);
  if (balance_) {
    balance_->update([&](AccountBalance& b) {
      apply_account_value(b, key, val, currency);
      return 0;
    });
  } else {
    apply_account_value(early_balance_, key, val, currency);
  }
}

void Account::on_portfolio(const tws::Contract& contract, tws::Decimal position,
                           double averageCost) {
  const auto security = gw_.get_security_from_ib_contract(contract);
  if (!security) return;
  const velkor_trader::Quantity held = exact_size(position);
  PositionData record;
  record.security = *security;
  record.direction = held > 0 ? Direction::LONG : Direction::SHORT;
  record.holding_price = averageCost;
  record.quantity = gw_.contracts().kept_size(*security, position).abs();
  record.update_time = velkor_trader::now_local();
  std::lock_guard lock(mutex_);
  // Only a positions request's own download fills its list: the downloads of later balance
  // requests repeat every position, and appended to a finished list they would leave each
  // one in it twice, the older record first.
  if (!positions_ || positions_ended_ >= positions_asked_) return;
  positions_->update([&](std::vector<PositionData>& all) {
    all.push_back(std::move(record));
    return 0;
  });
}

void Account::on_download_end() {
  const std::string name = gw_.ib_settings().get_text("broker_account");
  {
    std::lock_guard lock(mutex_);
    if (balance_) {
      ib_accounts.put(name, *balance_);
      balance_ended_ = balance_asked_;
    }
    if (positions_) {
      ib_positions.put(name, *positions_);
      positions_ended_ = positions_asked_;
    }
  }
  download_ended_.notify_all();
}

// ---- the framework's operations ----

std::optional<Live<AccountBalance>> BrokerLink::get_broker_balance() {
  return account_.request_balance();
}

std::optional<Live<std::vector<PositionData>>> BrokerLink::get_all_broker_positions() {
  return account_.request_positions();
}

std::optional<PositionData> BrokerLink::get_broker_position(const Security& security,
                                                            Direction direction) {
  const auto positions = get_all_broker_positions();
  if (!positions) {
    throw velkor_trader::TimeoutError(fmt("Timed out waiting for the positions of account ",
                                          ib_.get_text("broker_account"), " after ",
                                          seconds_text(timeouts().account_wait), "s"));
  }
  return positions->read([&](const std::vector<PositionData>& all) -> std::optional<PositionData> {
    for (const auto& p : all) {
      if (p.security == security && p.direction == direction) return p;
    }
    return std::nullopt;
  });
}

}  // namespace brokerlink
