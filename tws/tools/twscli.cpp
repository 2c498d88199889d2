// twscli: a command-line TWS client for people who debug a TWS setup. Connects with our
// EClient, runs its message loop on a thread of its own, sends the requests read from
// standard input (one JSON object per line) and prints every callback as one JSON line.
// See --help for the formats and exit statuses.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tws/client/eclient.h"
#include "tws/tools/cli_options.h"
#include "tws/tools/json_wrapper.h"
#include "tws/tools/line_writer.h"
#include "tws/tools/record_json.h"
#include "tws/tools/request_dispatch.h"

namespace {

using namespace tws::tools;
using std::chrono::milliseconds;

void report(LineWriter& out, const std::string& message, long line_no) {
  Json j = Json::object();
  j["twscli_error"] = message;
  if (line_no > 0) j["line"] = line_no;
  out.write_line(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Reads standard input line by line until its end, or until the session is over; polls so
// that a connection TWS ends is noticed while no input arrives.
void feed_requests(tws::EClient& client, JsonWrapper& wrapper, LineWriter& out) {
  constexpr std::size_t kMaxLineBytes = 1 << 20;
  std::string pending;
  bool skipping_long_line = false;
  long line_no = 0;
  char buffer[4096];
  auto handle = [&](std::string line) {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    try {
      dispatch_request_line(client, line);
    } catch (const std::exception& e) {
      report(out, e.what(), line_no);
    }
  };
  while (!wrapper.wait_loop_ended(milliseconds(0))) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      if (skipping_long_line) {
        skipping_long_line = false;
        ++line_no;
      } else {
        handle(pending.substr(0, end));
      }
      pending.erase(0, end + 1);
    }
    // No request is anywhere near this long; refuse the line rather than grow without bound.
    if (pending.size() > kMaxLineBytes) {
      if (!skipping_long_line) report(out, "line longer than 1 MiB skipped", line_no + 1);
      skipping_long_line = true;
      pending.clear();
    }
  }
  if (!pending.empty() && !skipping_long_line && !wrapper.wait_loop_ended(milliseconds(0)))
    handle(pending);
}

int run(const CliOptions& options, std::FILE* json_out) {
  LineWriter out(json_out);
  JsonWrapper wrapper(out);
  tws::EClient client(wrapper);
  client.setMaxMessagesPerSecond(options.max_rate);
  client.setConnectTimeout(milliseconds(options.connect_timeout_ms));
  if (!client.connect(options.host, options.port, options.client_id)) return 1;

  std::thread loop([&] {
    try {
      client.run();
    } catch (const std::exception& e) {
      report(out, std::string("message loop ended: ") + e.what(), 0);
    } catch (...) {
      report(out, "message loop ended by an unknown exception", 0);
    }
    wrapper.mark_loop_ended();
  });

  if (!wrapper.wait_ready(milliseconds(options.ready_timeout_ms)) &&
      !wrapper.wait_loop_ended(milliseconds(0))) {
    report(out,
           "no nextValidId within " + std::to_string(options.ready_timeout_ms) +
               " ms; sending the requests anyway",
           0);
  }
  feed_requests(client, wrapper, out);
  wrapper.wait_loop_ended(milliseconds(options.linger_ms));
  const bool ended_by_tws = wrapper.wait_loop_ended(milliseconds(0));
  client.disconnect();
  loop.join();
  return ended_by_tws ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A peer that goes away must end the session through the loop, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  CliOptions options;
  try {
    options = parse_cli_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::cerr << "twscli: " << e.what() << "\n(twscli --help shows the options)\n";
    return 2;
  }
  if (options.help) {
    std::fputs(kTwscliUsage, stdout);
    return 0;
  }
  // Standard output carries JSON lines only. The TWS layer writes its own diagnostics (a
  // message it had to skip, a callback that threw) to file descriptor 1; point that at
  // standard error and keep the real standard output for the callbacks.
  std::fflush(stdout);
  const int json_fd = ::dup(STDOUT_FILENO);
  std::FILE* json_out = json_fd >= 0 ? ::fdopen(json_fd, "w") : nullptr;
  if (!json_out || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::cerr << "twscli: cannot set up standard output\n";
    return 1;
  }
  try {
    return run(options, json_out);
  } catch (const std::exception& e) {
    std::cerr << "twscli: " << e.what() << '\n';
    return 1;
  }
}
