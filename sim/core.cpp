#include "sim/core.h"

#include <algorithm>
#include <stdexcept>

#include "sim/session.h"

namespace twssim {

namespace {

Clock make_clock(const Scenario& s) {
  if (!s.replay_start) return Clock();
  return Clock(SysTime(std::chrono::seconds(*s.replay_start)), s.replay_speed);
}

std::vector<Instrument> make_universe(const Scenario& s) {
  auto u = builtin_universe();
  extend_universe(u, s.instruments);
  return u;
}

}  // namespace

Core::Core(Scenario s, bool keep_recording)
    : scenario(std::move(s)),
      universe(make_universe(scenario)),
      calendar(scenario.holidays),
      clock(make_clock(scenario)),
      account(scenario.account),
      orders(scenario.orders, account),
      next_order_id(scenario.next_valid_id),
      rules_(scenario.rules),
      keep_recording_(keep_recording) {
  models.reserve(universe.size());
  for (const auto& i : universe) models.emplace_back(scenario.seed, i);
  if (scenario.exchange_rules) {
    hours.reserve(universe.size());
    for (const auto& i : universe) hours.emplace_back(i, scenario.time_zone, calendar);
  }
  if (!scenario.record_path.empty()) {
    record_file_.open(scenario.record_path, std::ios::out | std::ios::trunc);
    if (!record_file_) throw std::runtime_error("cannot write " + scenario.record_path);
  }
}

const PriceModel& Core::model(const Instrument& instrument) const {
  return models[static_cast<std::size_t>(&instrument - universe.data())];
}

std::int64_t Core::now_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

QuoteValues Core::quote(const Instrument& instrument, std::uint64_t sequence) const {
  return model(instrument).quote_at(now_seconds(), sequence);
}

bool Core::trading(const Instrument& instrument) const {
  if (hours.empty()) return true;
  // One reading of the clock: two could straddle a second and ask about two.
  const std::int64_t now = now_seconds();
  return trading_during(instrument, now, now + 1);
}

bool Core::trading_during(const Instrument& instrument, std::int64_t from, std::int64_t to) const {
  if (hours.empty()) return true;
  return hours[static_cast<std::size_t>(&instrument - universe.data())].open_during(from, to);
}

void Core::route(const std::vector<OrderEvent>& events) {
  bool filled = false;
  const std::int64_t now = now_seconds();
  for (const auto& e : events) {
    trades.on_event(e, now, scenario.time_zone);
    if (e.kind == OrderEvent::Kind::Execution) filled = true;
    auto it = sessions_by_client.find(e.client_id);
    if (it != sessions_by_client.end()) it->second->send_order_event(e);
  }
  if (filled) account_changed();
}

void Core::account_changed() {
  for (auto& [id, session] : sessions_by_client) session->account_changed();
}

void Core::add_rule(Rule rule) {
  std::lock_guard lock(mu_);
  rules_.push_back(std::move(rule));
}

void Core::clear_rules() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

FiredRule Core::fire(const std::string& request, const nlohmann::json& decoded) {
  std::lock_guard lock(mu_);
  FiredRule out;
  for (auto& rule : rules_) {
    if (!rule.matches(request, decoded)) continue;
    ++rule.fired;
    out.answer = out.answer && rule.answer;
    out.drop = out.drop || rule.drop;
    out.before.insert(out.before.end(), rule.before.begin(), rule.before.end());
    out.send.insert(out.send.end(), rule.send.begin(), rule.send.end());
  }
  return out;
}

void Core::record(const nlohmann::json& line) {
  {
    std::lock_guard lock(mu_);
    if (keep_recording_) recording_.push_back(line);
    if (record_file_.is_open()) {
      record_file_ << line.dump() << '\n';
      record_file_.flush();
    }
  }
  recorded_cv_.notify_all();
}

std::vector<nlohmann::json> Core::recorded() const {
  std::lock_guard lock(mu_);
  return recording_;
}

bool Core::wait_recorded(const std::string& msg, std::size_t count,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return recorded_cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(
               std::count_if(recording_.begin(), recording_.end(),
                             [&](const auto& j) { return j.value("msg", "") == msg; })) >= count;
  });
}

tws::Contract contract_of(const Instrument& i) {
  tws::Contract c;
  c.conId = static_cast<long>(i.con_id);
  c.symbol = i.symbol;
  c.secType = i.sec_type;
  c.lastTradeDateOrContractMonth = i.last_trade_date;
  c.lastTradeDate = i.last_trade_date;
  c.multiplier = i.multiplier;
  c.exchange = i.exchange;
  c.primaryExchange = i.primary_exchange;
  c.currency = i.currency;
  c.localSymbol = i.local_symbol;
  c.tradingClass = i.trading_class;
  return c;
}

tws::ContractDetails details_of(const Instrument& i, const std::string& today,
                                const Calendar& calendar) {
  const auto closed = [&](std::int64_t day) { return calendar.closed(i, day); };
  tws::ContractDetails d;
  d.contract = contract_of(i);
  d.marketName = i.market_name;
  d.minTick = i.min_tick;
  d.orderTypes = i.order_types;
  d.validExchanges = i.valid_exchanges;
  d.priceMagnifier = i.price_magnifier;
  d.longName = i.long_name;
  d.contractMonth = i.contract_month;
  d.industry = i.industry;
  d.category = i.category;
  d.subcategory = i.subcategory;
  d.timeZoneId = i.time_zone_id;
  if (!i.trading_hours.empty()) d.tradingHours = expand_hours(i.trading_hours, today, 7, closed);
  if (!i.liquid_hours.empty()) d.liquidHours = expand_hours(i.liquid_hours, today, 7, closed);
  d.aggGroup = 1;
  d.marketRuleIds = i.market_rule_ids;
  d.realExpirationDate = i.last_trade_date;
  d.stockType = i.stock_type;
  d.minSize = tws::Decimal::from_double(i.min_size);
  d.sizeIncrement = tws::Decimal::from_double(i.size_increment);
  d.suggestedSizeIncrement = tws::Decimal::from_double(i.suggested_size_increment);
  if (i.sec_type == "FUT") {
    d.underSymbol = i.symbol;
    d.underSecType = "IND";
  }
  return d;
}

}  // namespace twssim
