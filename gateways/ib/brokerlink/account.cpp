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
#include <system_error>
#include <utility>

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
bool wait_download(BrokerLink& gw, Ended ended) {
  auto& t = gw.account;
  std::unique_lock lock(t.account_mutex);
  return wait_in_slices(
      *gw.api, gw.timeouts().account_wait,
      [&](std::chrono::milliseconds slice) {
        return t.download_ended.wait_for(lock, slice, ended);
      },
      [&] {
        lock.unlock();
        gw.check_connected("the account download");
      });
}

// One request: a fresh record for the callbacks to fill (`start`, under the account lock,
// gives the request's number), the subscription open until that download ended, and what
// the download published under the account.
template <class Record, class Start>
std::optional<Live<Record>> account_request(BrokerLink& gw, std::string_view what,
                                            const std::uint64_t& ended_count,
                                            BlockingDict<std::string, Live<Record>>& published,
                                            Start start) {
  const std::string account = gw.ib_settings().get_text("broker_account");
  auto& t = gw.account;
  std::lock_guard request(t.account_request_mutex);
  gw.check_connected(what);
  std::uint64_t asked = 0;
  {
    std::lock_guard lock(t.account_mutex);
    asked = start(t);
  }
  gw.api->reqAccountUpdates(true, account);
  const bool ended = wait_download(gw, [&] { return ended_count >= asked; });
  gw.api->reqAccountUpdates(false, account);
  if (!ended) return std::nullopt;
  return published.try_get(account);
}

}  // namespace

std::optional<Live<AccountBalance>> BrokerLink::get_broker_balance() {
  return account_request(*this, "the account balance", account.balance_ended, account.ib_accounts,
                         [](AccountState& t) {
                           // Empty unless values came before any record.
                           AccountBalance fresh = std::exchange(t.early_balance, {});
                           t.balance = Live<AccountBalance>(std::move(fresh));
                           return ++t.balance_asked;
                         });
}

std::optional<Live<std::vector<PositionData>>> BrokerLink::get_all_broker_positions() {
  return account_request(*this, "the account positions", account.positions_ended,
                         account.ib_positions, [](AccountState& t) {
                           t.positions = Live<std::vector<PositionData>>();
                           return ++t.positions_asked;
                         });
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

void BrokerLink::on_account_value(const std::string& key, const std::string& val,
                                  const std::string& currency, const std::string& accountName) {
  if (accountName != ib_.get_text("broker_account")) return;
  auto& t = account;
  std::lock_guard lock(t.account_mutex);
  if (t.balance) {
    t.balance->update([&](AccountBalance& b) {
      apply_account_value(b, key, val, currency);
      return 0;
    });
  } else {
    apply_account_value(t.early_balance, key, val, currency);
  }
}

void BrokerLink::on_portfolio(const tws::Contract& contract, tws::Decimal position,
                              double /*marketPrice*/, double /*marketValue*/, double averageCost,
                              double /*unrealizedPNL*/, double /*realizedPNL*/,
                              const std::string& /*accountName*/) {
  const auto security = get_security_from_ib_contract(contract);
  if (!security) return;
  const velkor_trader::Quantity held = exact_size(position);
  PositionData record;
  record.security = *security;
  record.direction = held > 0 ? Direction::LONG : Direction::SHORT;
  record.holding_price = averageCost;
  record.quantity = kept_size(*security, position).abs();
  record.update_time = velkor_trader::now_local();
  auto& t = account;
  std::lock_guard lock(t.account_mutex);
  // Only a positions request's own download fills its list: the downloads of later balance
  // requests repeat every position, and appended to a finished list they would leave each
  // one in it twice, the older record first.
  if (!t.positions || t.positions_ended >= t.positions_asked) return;
  t.positions->update([&](std::vector<PositionData>& all) {
    all.push_back(std::move(record));
    return 0;
  });
}

void BrokerLink::on_account_download_end(const std::string& /*accountName*/) {
  const std::string name = ib_.get_text("broker_account");
  auto& t = account;
  {
    std::lock_guard lock(t.account_mutex);
    if (t.balance) {
      t.ib_accounts.put(name, *t.balance);
      t.balance_ended = t.balance_asked;
    }
    if (t.positions) {
      t.ib_positions.put(name, *t.positions);
      t.positions_ended = t.positions_asked;
    }
  }
  t.download_ended.notify_all();
}

}  // namespace brokerlink
