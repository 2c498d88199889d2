// The recording file that `--record` names: JSON lines of decoded client messages. Opened so
// that a name can never destroy a file that is not a recording: a new file is created (never
// through a symlink), an existing one is appended to only when it is a regular file that
// starts with the recording's header line; nothing is ever truncated.
#pragma once

#include <string>

namespace twssim {

// The first line of every recording.
inline constexpr const char* kRecordingHeader = R"({"twssim":"recording","version":1})";

class RecordFile {
 public:
  RecordFile() = default;
  // Throws std::runtime_error naming the path and the reason when it may not be written.
  explicit RecordFile(const std::string& path);
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;
  ~RecordFile();

  bool is_open() const { return fd_ >= 0; }
  // Appends one line (a newline is added); false when the write failed.
  bool write_line(const std::string& line);

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace twssim
