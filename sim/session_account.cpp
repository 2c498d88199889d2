// Account updates: values, portfolio and the update time, sent on subscribing and on change.
#include "sim/decimal_of.h"
#include "sim/session.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

using tws::IN;

}  // namespace

void Session::account_updates(Request& q) {
  const auto& m = q.body_as<tf::ReqAccountUpdates>();
  account_streams_.updates = m.subscribe;
  if (m.subscribe) send_account_snapshot(true);
}

void Session::account_changed() {
  if (closing_) return;
  if (account_streams_.updates) send_account_snapshot(false);
  account_streams_changed();
}

void Session::send_account_snapshot(bool with_end) {
  const auto mark = [this](const Instrument& i) {
    return core_.model(i).mid_at(core_.now_seconds());
  };
  const std::string& account = core_.account.id();
  for (const auto& v : core_.account.values(mark)) {
    tf::AccountValue m;
    m.key = v.key;
    m.val = v.value;
    m.currency = v.currency;
    m.accountName = account;
    context_.to_client.send(IN::ACCT_VALUE, m);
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
    context_.to_client.send(IN::PORTFOLIO_VALUE, m);
  }
  tf::AccountUpdateTime t;
  t.timeStamp = format_tws_time(core_.now_seconds(), core_.scenario.time_zone).substr(9, 5);
  context_.to_client.send(IN::ACCT_UPDATE_TIME, t);
  if (with_end) {
    tf::AccountDownloadEnd end;
    end.accountName = account;
    context_.to_client.send(IN::ACCT_DOWNLOAD_END, end);
  }
}

}  // namespace twssim
