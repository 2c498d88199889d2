/*
 * Builds the line and its newline in one buffer outside the lock, so the lock covers only output.
 */
#include "tws/tools/line_writer.h"

#include <string>

namespace tws::tools {

void LineWriter::write_line(std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  std::lock_guard lock(mutex_);
  std::fwrite(whole.data(), 1, whole.size(), out_);
  std::fflush(out_);
}

}  // namespace tws::tools
