/*
 * Builds the state all sessions share and answers their questions about prices, market hours,
 * order ids and scripted rules. Price models and trading hours lie parallel to the universe and
 * are found by an instrument's position in it, so callers must pass a reference to the universe's
 * own element, not a copy, and the universe must not be resized or reordered after construction.
 * Rules and the recording are guarded by the mutex; the rest belongs to the loop thread and takes
 * no lock.
 */
#include "sim/core.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "sim/notice.h"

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

// Members are initialised in the order the header declares them, whatever the order here.
// `scenario` comes first and takes over the argument, so the others read the member; the account
// must exist before the order engine, and the engine before the groups.
Core::Core(Scenario s, bool keep_recording)
    : scenario(std::move(s)),
      universe(make_universe(scenario)),
      calendar(scenario.holidays),
      clock(make_clock(scenario)),
      account(scenario.account),
      orders(scenario.orders, account),
      groups(orders,
             [this](const OrderTicket& t, std::vector<OrderEvent>& out) {
               // How the groups hand an order to the engine: with the quote, time and market state
               // of that moment. It reads `models`, which the constructor body fills, so it must
               // not run before then.
               orders.place(t, quote(*t.instrument), now_seconds(), out, trading(*t.instrument));
             }),
      rules_(scenario.rules),
      keep_recording_(keep_recording) {
  models.reserve(universe.size());
  for (const auto& i : universe) models.emplace_back(scenario.seed, i);
  // An option's price follows its underlying's.
  for (std::size_t n = 0; n < universe.size(); ++n) {
    // An id of 0 means no underlying. This is a second pass because an underlying may stand later
    // in the universe than its option, and its model has to exist first.
    if (universe[n].underlying_con_id == 0) continue;
    for (std::size_t u = 0; u < universe.size(); ++u)
      if (universe[u].con_id == universe[n].underlying_con_id) models[n].follow(models[u]);
  }
  if (scenario.realism) realism.emplace(*scenario.realism);
  // Without exchange rules `hours` stays empty, which the queries below take to mean that no
  // market ever closes.
  if (scenario.exchange_rules) {
    hours.reserve(universe.size());
    for (const auto& i : universe) hours.emplace_back(i, scenario.time_zone, calendar);
  }
  if (!scenario.record_path.empty()) {
    record_file_ = std::make_unique<RecordFile>(scenario.record_path);
  }
}

const PriceModel& Core::model(const Instrument& instrument) const {
  return models[static_cast<std::size_t>(&instrument - universe.data())];
}

int Core::next_order_id(int client_id) const {
  const auto it = next_order_ids_.find(client_id);
  return it == next_order_ids_.end() ? scenario.next_valid_id : it->second;
}

// Only moves the next id up: after order 7 it is 8, and a later order 3 would give 4 but is
// clamped to 8. The right side of the assignment is evaluated first, so the lookup sees the
// scenario's first id for a new client, not the zero that operator[] inserts.
void Core::order_id_used(int client_id, long order_id) {
  // Order ids are ints (checked when decoded); the one after INT_MAX stays INT_MAX.
  next_order_ids_[client_id] =
      static_cast<int>(std::clamp<long>(order_id + 1, next_order_id(client_id), INT_MAX));
}

std::int64_t Core::now_seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
}

QuoteValues Core::quote(const Instrument& instrument, std::uint64_t sequence) const {
  return model(instrument).quote_at(now_seconds(), sequence);
}

bool Core::trading(const Instrument& instrument) const {
  if (instrument.halted) return false;  // a halt stops quotes, bars and fills, at any hour
  if (hours.empty()) return true;
  // One reading of the clock: two could straddle a second and ask about two.
  const std::int64_t now = now_seconds();
  // The current second as a half-open range, from `now` up to but not including `now + 1`.
  return trading_during(instrument, now, now + 1);
}

// Looks at the hours only; a halt is checked in `trading`, not here.
bool Core::trading_during(const Instrument& instrument, std::int64_t from, std::int64_t to) const {
  if (hours.empty()) return true;
  return hours[static_cast<std::size_t>(&instrument - universe.data())].open_during(from, to);
}

std::optional<std::int64_t> Core::closed_since(const Instrument& instrument) const {
  if (hours.empty()) return std::nullopt;
  const std::int64_t now = now_seconds();
  const auto& h = hours[static_cast<std::size_t>(&instrument - universe.data())];
  if (h.open_at(now)) return std::nullopt;
  return h.last_close(now);
}

// Empty in three cases: no exchange rules, a market that is open now, or no next opening found.
std::optional<std::string> Core::closed_until(const Instrument& instrument) const {
  if (hours.empty()) return std::nullopt;
  const std::int64_t now = now_seconds();
  const auto& h = hours[static_cast<std::size_t>(&instrument - universe.data())];
  if (h.open_at(now)) return std::nullopt;
  const auto open = h.next_open(now);
  if (!open) return std::nullopt;
  return h.local_text(*open);
}

void Core::add_rule(Rule rule) {
  std::lock_guard lock(mu_);
  rules_.push_back(std::move(rule));
}

void Core::clear_rules() {
  std::lock_guard lock(mu_);
  rules_.clear();
}

// Combines all matching rules in the order they were added: one with `answer` false suppresses the
// answer, one with `drop` true is enough to drop, and the message lists are joined. The result
// holds copies, so it stays valid if another thread clears the rules afterwards.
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
    // The inner block releases the mutex before the notify, so a woken waiter does not run
    // straight into a held lock.
    std::lock_guard lock(mu_);
    if (keep_recording_) recording_.push_back(line);
    // After a failed write the file is given up, so the notice appears once; recording in memory
    // goes on if enabled.
    if (record_file_ && !record_file_->write_line(line.dump())) {
      notice("recording stopped: cannot write to %s", scenario.record_path.c_str());
      record_file_.reset();
    }
  }
  recorded_cv_.notify_all();
}

std::vector<nlohmann::json> Core::recorded() const {
  std::lock_guard lock(mu_);
  return recording_;
}

// Counts the matching lines afresh at each wake-up and returns false if the timeout passes first.
// The mutex is free while it waits, so `record` can add lines. With `keep_recording_` off nothing
// is stored, so any count above zero runs into the timeout.
bool Core::wait_recorded(const std::string& msg, std::size_t count,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return recorded_cv_.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(
               std::count_if(recording_.begin(), recording_.end(),
                             [&](const auto& j) { return j.value("msg", "") == msg; })) >= count;
  });
}

}  // namespace twssim
