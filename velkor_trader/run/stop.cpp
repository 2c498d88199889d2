#include "velkor_trader/run/stop.h"

#include <signal.h>

#include <atomic>

#include "velkor_trader/fmt.h"

namespace velkor_trader::run {
namespace {

std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores it");

extern "C" void note_signal(int signal) {
  received.store(signal);
}

}  // namespace

void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // the second signal takes its default course
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // The terminal closed: stop as on SIGTERM, so working orders are named and the gateway
  // closed, instead of dying with them unnamed.
  sigaction(SIGHUP, &action, nullptr);
}

int stop_signal() {
  return received.load();
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return fmt("signal ", signal);
  }
}

}  // namespace velkor_trader::run
