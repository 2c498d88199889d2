// Positions, the account summary, account updates multi, and profit and loss: answers over
// the one account, each list closed by its end message, and the subscriptions kept up to
// date as fills move the account.
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>

#include "sim/decimal_of.h"
#include "sim/session_account.h"

namespace twssim {

namespace {

using tws::IN;

// TWS refreshes P&L about once a second.
constexpr auto kPnLInterval = std::chrono::seconds(1);

std::set<std::string> split_tags(const std::string& tags) {
  std::set<std::string> out;
  std::stringstream in(tags);
  for (std::string tag; std::getline(in, tag, ',');) {
    while (!tag.empty() && tag.front() == ' ') tag.erase(tag.begin());
    while (!tag.empty() && tag.back() == ' ') tag.pop_back();
    if (!tag.empty()) out.insert(tag);
  }
  return out;
}

// P&L figures go out to the cent, as money, not with the noise of the sums behind them.
double cents(double v) {
  return std::round(v * 100) / 100;
}

bool is_ledger_key(const std::string& key) {
  return key == "CashBalance" || key == "ExchangeRate";
}

}  // namespace

// ---- positions ------------------------------------------------------------------------------

void AccountRequests::positions(Request&) {
  streams_.positions_subscribed = true;
  streams_.positions_sent.clear();
  send_positions(false);
  tf::VersionOnly end;
  to_client_.send(IN::POSITION_END, end);
}

void AccountRequests::cancel_positions(Request&) {
  streams_.positions_subscribed = false;
}

void AccountRequests::send_positions(bool changed_only) {
  const Account::Mark mark = marks();
  // Every contract traded today, closed ones at 0, as TWS lists them.
  for (const auto& p : core_.account.portfolio(mark)) {
    const std::int64_t con_id = p.instrument->con_id;
    auto sent = streams_.positions_sent.find(con_id);
    if (changed_only && sent != streams_.positions_sent.end() && sent->second == p.position)
      continue;
    streams_.positions_sent[con_id] = p.position;
    tf::Position m;
    m.account = core_.account.id();
    m.contract = position_contract_of(*p.instrument);
    m.position = decimal_of(p.position);
    m.avgCost = p.average_cost;
    to_client_.send(IN::POSITION_DATA, m);
  }
}

// ---- account summary ------------------------------------------------------------------------

void AccountRequests::account_summary(Request& q) {
  const auto& m = q.body_as<tf::ReqAccountSummary>();
  if (id_in_use(streams_.summaries, m.reqId, "bQ")) return;
  send_account_summary(m.reqId,
                       streams_.summaries[m.reqId] = SummarySubscription{m.tags, false, {}});
}

// The rows of a summary's tags, then the end; on a refresh only the rows whose value changed
// since they were last sent, and nothing at all when none did.
void AccountRequests::send_account_summary(long req_id, SummarySubscription& sub) {
  const Account::Mark mark = marks();
  const std::set<std::string> tags = split_tags(sub.tags);
  // "$LEDGER" asks for the base-currency ledger, "$LEDGER:ALL" for every currency's,
  // "$LEDGER:HKD" for one currency's.
  std::set<std::string> ledger_currencies;
  bool every_ledger = false;
  for (const auto& t : tags) {
    if (t == "$LEDGER") ledger_currencies.insert("BASE");
    if (t == "$LEDGER:ALL") every_ledger = true;
    if (t.rfind("$LEDGER:", 0) == 0 && t != "$LEDGER:ALL") ledger_currencies.insert(t.substr(8));
  }
  const std::string& base = core_.account.base_currency();
  bool any = false;
  tf::AccountSummary s;
  s.reqId = req_id;
  s.account = core_.account.id();
  for (const auto& v : core_.account.values(mark)) {
    const bool ledger = is_ledger_key(v.key);
    const bool wanted = ledger
                            ? every_ledger || ledger_currencies.count(v.currency) > 0
                            : tags.count(v.key) > 0 && (v.currency == base || v.currency.empty());
    if (!wanted) continue;
    std::string& sent = sub.sent[v.key + ' ' + v.currency];
    if (sub.started && sent == v.value) continue;
    sent = v.value;
    any = true;
    s.tag = v.key;
    s.value = v.value;
    s.currency = v.currency;
    to_client_.send(IN::ACCOUNT_SUMMARY, s);
  }
  if (sub.started && !any) return;
  sub.started = true;
  tf::AccountSummaryEnd end;
  end.reqId = req_id;
  to_client_.send(IN::ACCOUNT_SUMMARY_END, end);
}

// ---- account updates multi ------------------------------------------------------------------

void AccountRequests::account_updates_multi(Request& q) {
  const auto& m = q.body_as<tf::ReqAccountUpdatesMulti>();
  MultiSubscription sub{m.account, m.modelCode, m.ledgerAndNLV};
  streams_.multi[m.reqId] = sub;
  send_account_multi(m.reqId, sub);
  tf::AccountUpdateMultiEnd end;
  end.reqId = m.reqId;
  to_client_.send(IN::ACCOUNT_UPDATE_MULTI_END, end);
}

void AccountRequests::send_account_multi(long req_id, const MultiSubscription& sub) {
  const Account::Mark mark = marks();
  tf::AccountUpdateMulti u;
  u.reqId = req_id;
  u.account = core_.account.id();
  u.modelCode = sub.model_code;
  for (const auto& v : core_.account.values(mark)) {
    // Ledger and net liquidation only, when asked so.
    if (sub.ledger_and_nlv && !is_ledger_key(v.key) && v.key != "NetLiquidation") continue;
    u.key = v.key;
    u.value = v.value;
    u.currency = v.currency;
    to_client_.send(IN::ACCOUNT_UPDATE_MULTI, u);
  }
}

// ---- profit and loss ------------------------------------------------------------------------

void AccountRequests::pnl(Request& q) {
  const auto& m = q.body_as<tf::ReqPnL>();
  PnLStream& s = streams_.pnl[m.reqId] = PnLStream{0, {}};
  send_pnl(m.reqId, s);
}

void AccountRequests::pnl_single(Request& q) {
  const auto& m = q.body_as<tf::ReqPnLSingle>();
  bool known = false;
  for (const auto& i : core_.universe) known = known || i.con_id == m.conId;
  if (!known) {
    to_client_.error(m.reqId, 200, "No security definition has been found for the request");
    return;
  }
  PnLStream& s = streams_.pnl[m.reqId] = PnLStream{m.conId, {}};
  send_pnl(m.reqId, s);
}

// The account's figures are in its base currency, a position's in its contract's currency.
// Every position here was opened since the simulator started, so the day's P&L is all of it.
void AccountRequests::send_pnl(long req_id, PnLStream& s) {
  const Account::Mark mark = marks();
  char figures[160];
  if (s.con_id == 0) {
    tf::PnL m;
    m.reqId = req_id;
    m.unrealizedPnL = 0;
    for (const auto& p : core_.account.portfolio(mark))
      m.unrealizedPnL += core_.account.to_base(p.instrument->currency, p.unrealized_pnl);
    m.unrealizedPnL = cents(m.unrealizedPnL);
    m.realizedPnL = cents(core_.account.realized_total());
    m.dailyPnL = cents(m.unrealizedPnL + m.realizedPnL);
    std::snprintf(figures, sizeof figures, "%.2f %.2f", m.unrealizedPnL, m.realizedPnL);
    if (s.last == figures) return;
    s.last = figures;
    return to_client_.send(IN::PNL, m);
  }
  tf::PnLSingle m;
  m.reqId = req_id;
  m.pos = decimal_of(0);
  m.realizedPnL = cents(core_.account.realized(s.con_id));
  for (const auto& p : core_.account.portfolio(mark)) {
    if (p.instrument->con_id != s.con_id) continue;
    m.pos = decimal_of(p.position);
    m.unrealizedPnL = cents(p.unrealized_pnl);
    m.value = cents(p.market_value);
  }
  m.dailyPnL = cents(m.unrealizedPnL + m.realizedPnL);
  std::snprintf(figures, sizeof figures, "%s %.2f %.2f %.2f", m.pos.to_string().c_str(),
                m.unrealizedPnL, m.realizedPnL, m.value);
  if (s.last == figures) return;
  s.last = figures;
  to_client_.send(IN::PNL_SINGLE, m);
}

// TWS's periodic refresh: account updates send every value, the portfolio and the time
// again; summaries the rows that changed; updates multi every value.
void AccountRequests::run_account_refresh(Steady::time_point now, Steady::time_point& next) {
  AccountStreams& a = streams_;
  if (!a.updates_subscribed && a.summaries.empty() && a.multi.empty()) {
    a.refresh_due = {};
    return;
  }
  if (a.refresh_due == Steady::time_point{}) {
    a.refresh_due = now + core_.scenario.account_refresh;  // just subscribed
  } else if (a.refresh_due <= now) {
    if (a.updates_subscribed) send_account_snapshot(false);
    for (auto& [req_id, sub] : a.summaries) send_account_summary(req_id, sub);
    for (const auto& [req_id, sub] : a.multi) send_account_multi(req_id, sub);
    a.refresh_due = now + core_.scenario.account_refresh;
  }
  next = std::min(next, a.refresh_due);
}

void AccountRequests::run_pnl_streams(Steady::time_point now, Steady::time_point& next) {
  if (streams_.pnl.empty()) return;
  if (streams_.pnl_due <= now) {
    for (auto& [req_id, s] : streams_.pnl) send_pnl(req_id, s);
    streams_.pnl_due = now + kPnLInterval;
  }
  next = std::min(next, streams_.pnl_due);
}

void AccountRequests::run_streams(Steady::time_point now, Steady::time_point& next) {
  run_pnl_streams(now, next);
  run_account_refresh(now, next);
}

}  // namespace twssim
