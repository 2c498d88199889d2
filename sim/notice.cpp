#include "sim/notice.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace twssim {

void notice(const char* format, ...) {
  const int saved_errno = errno;
  std::string line = "twssim: ";
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    const std::size_t head = line.size();
    line.resize(head + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + head, static_cast<std::size_t>(length) + 1, format, again);
    line.back() = '\n';
  } else {
    line += '\n';
  }
  va_end(again);
  // One write per line: stderr is unbuffered anyway, and a single call keeps the line whole.
  for (std::size_t done = 0; done < line.size();) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // nowhere to report to
    }
  }
  errno = saved_errno;
}

}  // namespace twssim
