/*
 * Gathers the outcome of each session step and prints the closing report. A step body builds its
 * result with worked, timed_out or failed and leaves the name blank; Report::step fills it in,
 * turns exceptions into outcomes and appends the result to results_, which all_worked and
 * print_steps read afterwards. print_orders reads the tracker alone, so the step loop can use it
 * without a Report.
 */
#include "velkor_trader/run/summary.h"

#include <algorithm>

#include "velkor_trader/errors.h"
#include "velkor_trader/run/texts.h"

namespace velkor_trader::run {
namespace {

// Texts are padded to 11 characters, the length of NOT OFFERED, so the step names line up.
std::string_view outcome_text(Outcome outcome) {
  switch (outcome) {
    case Outcome::Worked:
      return "ok         ";
    case Outcome::TimedOut:
      return "TIMED OUT  ";
    case Outcome::NotOffered:
      return "NOT OFFERED";
    case Outcome::NotRun:
      return "NOT RUN    ";
    case Outcome::Failed:
      break;
  }
  return "FAILED     ";
}

}  // namespace

StepResult worked(std::string detail) {
  return {"", Outcome::Worked, std::move(detail)};
}
StepResult timed_out(std::string detail) {
  return {"", Outcome::TimedOut, std::move(detail)};
}
StepResult failed(std::string detail) {
  return {"", Outcome::Failed, std::move(detail)};
}

void Report::step(const std::string& name, const Tracker* tracker,
                  const std::function<StepResult()>& body) {
  // A null tracker means no interruption is seen, so construction and close run even after a
  // signal.
  auto interruption = [&] { return tracker ? tracker->interruption() : std::nullopt; };
  if (auto why = interruption()) {
    results_.push_back({name, Outcome::NotRun, *why});
    return;
  }
  say(fmt("== ", name));
  StepResult result;
  try {
    result = body();
  } catch (const NotImplementedError& e) {
    result = {name, Outcome::NotOffered, fmt("the gateway does not offer ", e.what())};
  } catch (const TimeoutError& e) {
    result = {name, Outcome::TimedOut, e.what()};
  } catch (...) {
    result = {name, Outcome::Failed, describe_current_exception()};
  }
  result.name = name;
  // An interruption during the body turns a timeout or failure into Failed with its reason put
  // first; a step that worked or is not offered keeps its own result.
  if (result.outcome != Outcome::Worked && result.outcome != Outcome::NotOffered) {
    if (auto why = interruption()) result = {name, Outcome::Failed, fmt(*why, "; ", result.detail)};
  }
  if (result.outcome != Outcome::Worked) say(fmt(name, ": ", result.detail));
  results_.push_back(std::move(result));
}

// NotOffered and NotRun also make this false, unlike the step loop, where a call that is not
// offered is no failure.
bool Report::all_worked() const {
  return std::all_of(results_.begin(), results_.end(),
                     [](const auto& r) { return r.outcome == Outcome::Worked; });
}

void Report::print_steps() const {
  auto worked = std::count_if(results_.begin(), results_.end(),
                              [](const auto& r) { return r.outcome == Outcome::Worked; });
  say(fmt("summary: ", worked, " of ", results_.size(), " steps worked"));
  for (const auto& r : results_)
    say(fmt("  ", outcome_text(r.outcome), " ", r.name, ": ", r.detail));
}

void print_orders(const Tracker& tracker) {
  say(fmt("  orders=", tracker.order_count(), " filled=", tracker.count_status(OrderStatus::FILLED),
          " cancelled=", tracker.count_status(OrderStatus::CANCELLED),
          " deals=", tracker.deal_count()));
  for (const auto& order : tracker.working()) {
    say(fmt("  still working at the broker: order ", order.orderid, " ", order_text(order), " ",
            status_text(order)));
  }
  for (const auto& order : tracker.refused()) {
    say(fmt("  refused or failed: order ", order.orderid, " ", order_text(order), " ",
            status_text(order)));
  }
}

}  // namespace velkor_trader::run
