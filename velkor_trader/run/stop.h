// Ending a run early on SIGINT, SIGTERM or SIGHUP (the terminal closed). The handler only notes the
// signal (nothing else is safe in a handler); the main thread sees it in its waits and between
// calls, and then closes the gateway and prints the summary itself. A second signal of the same
// kind ends the process at once, for a gateway call that does not return.
#pragma once

#include <string>

namespace velkor_trader::run {

void install_stop_signals();
// The signal that asked the run to stop; 0 while none came.
int stop_signal();
// "SIGTERM"
std::string signal_name(int signal);

}  // namespace velkor_trader::run
