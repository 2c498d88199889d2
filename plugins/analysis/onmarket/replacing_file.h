// A file written whole beside its final name and renamed into place, so that the name never
// shows a part of it: a write cut short (a full disk, a file size limit) or a failed close
// leaves the old file, or none, and an error. Nothing is kept that was not committed.
#pragma once

#include <filesystem>
#include <string_view>

namespace onmarket {

class ReplacingFile {
 public:
  // Writes `bytes` to a new temporary file in the folder of `file` and syncs it. Throws
  // ChartError naming `file` and the reason.
  ReplacingFile(std::filesystem::path file, std::string_view bytes);
  // Removes the temporary file when it was not committed.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Renames the temporary file to its final name. Throws ChartError when that fails.
  void commit();

 private:
  std::filesystem::path file_;
  std::filesystem::path temporary_;
  bool committed_ = false;
};

}  // namespace onmarket
