// Command-line options of twscli. Parsing is separate from main() so that its errors (an
// unknown flag, a port that is not a number) are plain exceptions a test can see.
#pragma once

#include <string>
#include <vector>

namespace tws::tools {

struct CliOptions {
  std::string host = "127.0.0.1";
  int port = 7497;
  int client_id = 0;
  int linger_ms = 300;          // after end of input, before disconnecting
  int max_rate = 50;            // messages per second to TWS; 0 turns pacing off
  int ready_timeout_ms = 5000;  // wait for nextValidId before sending the first request
  int connect_timeout_ms = 5000;
  bool help = false;
};

// Throws std::invalid_argument with a message naming the offending argument.
CliOptions parse_cli_options(const std::vector<std::string>& args);

extern const char* const kTwscliUsage;

}  // namespace tws::tools
