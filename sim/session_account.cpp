// Account updates: values, portfolio and the update time, sent on subscribing and on change.
#include "sim/session_account.h"
#include "sim/decimal_of.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

using tws::IN;

}  // namespace

// Subscribing, even when already subscribed, sends the full snapshot with its end message;
// unsubscribing only clears the flag.
void AccountRequests::account_updates(Request& q) {
  const auto& m = q.body_as<tf::ReqAccountUpdates>();
  streams_.updates_subscribed = m.subscribe;
  if (m.subscribe) send_account_snapshot(true);
}

// Positions go out only where the quantity differs from the one last sent, while the other two
// repeat their values in full, without an end message.
void AccountRequests::account_changed() {
  if (streams_.updates_subscribed) send_account_snapshot(false);
  if (streams_.positions_subscribed) send_positions(true);
  for (const auto& [req_id, sub] : streams_.multi) send_account_multi(req_id, sub);
}

// One mark function values both lists. with_end is true only for the answer to a subscription;
// later updates end with the time.
void AccountRequests::send_account_snapshot(bool with_end) {
  const Account::Mark mark = marks();
  const std::string& account = core_.account.id();
  for (const auto& v : core_.account.values(mark)) {
    tf::AccountValue m;
    m.key = v.key;
    m.val = v.value;
    m.currency = v.currency;
    m.accountName = account;
    to_client_.send(IN::ACCT_VALUE, m);
  }
  for (const auto& p : core_.account.portfolio(mark)) {
    tf::PortfolioValue m;
    m.contract = position_contract_of(*p.instrument);
    m.position = decimal_of(p.position);
    m.marketPrice = p.market_price;
    m.marketValue = p.market_value;
    m.averageCost = p.average_cost;
    m.unrealizedPNL = p.unrealized_pnl;
    m.realizedPNL = p.realized_pnl;
    m.accountName = account;
    to_client_.send(IN::PORTFOLIO_VALUE, m);
  }
  tf::AccountUpdateTime t;
  // Skips the eight date characters and the space, then takes hours and minutes: "YYYYMMDD
  // 14:30:05" gives "14:30".
  t.timeStamp = format_tws_time(core_.now_seconds(), core_.scenario.time_zone).substr(9, 5);
  to_client_.send(IN::ACCT_UPDATE_TIME, t);
  if (with_end) {
    tf::AccountDownloadEnd end;
    end.accountName = account;
    to_client_.send(IN::ACCT_DOWNLOAD_END, end);
  }
}

}  // namespace twssim
