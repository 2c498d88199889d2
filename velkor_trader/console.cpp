#include "velkor_trader/console.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace velkor_trader {

namespace {

struct Console {
  std::mutex mutex;
  std::string status;  // shown below the lines, on a terminal only
};

Console& console() {
  static Console c;
  return c;
}

// "\r" back to the line's start, "\033[K" erases to its end.
constexpr std::string_view kWipe = "\r\033[K";

void write_locked(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// A whole line above the status, which is wiped first and shown again below it.
void write_line_locked(const Console& c, std::string_view line) {
  std::string whole;
  if (!c.status.empty()) whole = kWipe;
  whole += line;
  whole += '\n';
  whole += c.status;
  write_locked(whole);
}

}  // namespace

void console_line(std::string_view line) {
  auto& c = console();
  std::lock_guard lock(c.mutex);
  write_line_locked(c, line);
}

void console_line_built(const std::function<std::string()>& build) {
  auto& c = console();
  std::lock_guard lock(c.mutex);
  const std::string line = build();
  if (line.empty()) return;
  write_line_locked(c, line);
}

bool console_status_in_place() {
  return ::isatty(STDOUT_FILENO) == 1;  // asked each time: a caller may redirect stdout
}

void console_status(std::string_view status) {
  if (!console_status_in_place()) return console_line(status);
  auto& c = console();
  std::lock_guard lock(c.mutex);
  c.status = status;
  write_locked(std::string(kWipe) + c.status);
}

void console_status_end(std::string_view final_line) {
  if (!console_status_in_place()) return console_line(final_line);
  auto& c = console();
  std::lock_guard lock(c.mutex);
  c.status.clear();
  write_locked(std::string(kWipe) + std::string(final_line) + '\n');
}

}  // namespace velkor_trader
