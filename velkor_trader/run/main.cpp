// velkor-run: the framework's host program. It loads a gateway library (by path, or by the
// key the gateway describes itself with) and drives it through BaseGateway only, the way a
// strategy would. Three modes: the step loop (market data per step, an optional order, the
// account), --session (a scripted trading session with a summary) and --check (construction
// and one quote per security, with the gateway's hints for setting up its broker).
#include <iostream>

#include "velkor_trader/run/flags.h"
#include "velkor_trader/run/loading.h"
#include "velkor_trader/run/modes.h"
#include "velkor_trader/run/stop.h"
#include "velkor_trader/run/texts.h"

int main(int argc, char** argv) {
  using namespace velkor_trader;
  using namespace velkor_trader::run;
  std::optional<Arguments> args;
  try {
    args = parse_arguments(argc, argv);
  } catch (const ValueError& e) {
    std::cerr << "velkor-run: " << e.what() << "\n"
              << "velkor-run --help lists every flag\n";
    return 2;
  }
  if (!args) return 0;  // --help
  install_stop_signals();
  try {
    auto host = prepare(*args);
    switch (args->mode) {
      case Mode::Session:
        return run_session(*args, host);
      case Mode::Check:
        return run_check(*args, host);
      case Mode::Steps:
        break;
    }
    return run_steps(*args, host);
  } catch (const UsageError& e) {
    std::cerr << "velkor-run: " << e.what() << "\n"
              << "velkor-run --help lists every flag\n";
    return 2;
  } catch (...) {
    say(fmt("error: ", describe_current_exception()));
    return exit_status(false);
  }
}
