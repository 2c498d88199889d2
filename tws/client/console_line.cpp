/*
 * Copies the text and a newline into one buffer, then writes it to standard output under a
 * process-wide lock, going on after short writes and giving up on errors.
 */
#include "tws/client/console_line.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace tws {

void console_line(std::string_view text) {
  static std::mutex mu;
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::lock_guard lock(mu);
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace tws
