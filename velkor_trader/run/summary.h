// How a run ends: the outcome of each step of a session, and the orders of the run, naming
// every one still working at the broker (it stays there after this program ends) and every
// one that was refused or failed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velkor_trader/run/tracker.h"

namespace velkor_trader::run {

enum class Outcome { Worked, TimedOut, Failed, NotOffered, NotRun };

struct StepResult {
  std::string name;
  Outcome outcome;
  std::string detail;
};

StepResult worked(std::string detail);
StepResult timed_out(std::string detail);
StepResult failed(std::string detail);

class Report {
 public:
  // Runs one step: `body` returns its outcome and a detail; an error ends the step only.
  // Once the tracker's run is interrupted the step is not run, and a step that the
  // interruption cut short says so.
  void step(const std::string& name, const Tracker* tracker,
            const std::function<StepResult()>& body);
  void add(StepResult result) { results_.push_back(std::move(result)); }
  bool all_worked() const;
  // "summary: 3 of 4 steps worked" and a line per step.
  void print_steps() const;

 private:
  std::vector<StepResult> results_;
};

// "  orders=2 filled=1 cancelled=1 deals=1", then a line per order still working or refused.
void print_orders(const Tracker& tracker);

}  // namespace velkor_trader::run
