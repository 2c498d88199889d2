// Writes whole lines to an output stream for twscli: the callback thread and the input
// thread both print, and a line must never be cut into by the other. One mutex, one write
// and one flush per line, so a reader of the pipe sees each line as soon as it is complete.
#pragma once

#include <cstdio>
#include <mutex>
#include <string_view>

namespace tws::tools {

class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}
  void write_line(std::string_view line);

 private:
  std::FILE* out_;
  std::mutex mutex_;
};

}  // namespace tws::tools
