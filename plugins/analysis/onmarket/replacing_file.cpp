#include "plugins/analysis/onmarket/replacing_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "plugins/analysis/onmarket/input_error.h"

namespace onmarket {
namespace {

[[noreturn]] void fail(const std::filesystem::path& file, std::string_view step, int error) {
  throw ChartError("cannot save " + file.string() + ": " + std::string(step) + " failed (" +
                   std::strerror(error) + ")");
}

}  // namespace

ReplacingFile::ReplacingFile(std::filesystem::path file, std::string_view bytes)
    : file_(std::move(file)) {
  // A hidden name of its own beside the final one, so the rename stays on one file system;
  // a left-over of a run that was killed is skipped, not reused.
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary_ =
        file_.parent_path() / ("." + file_.filename().string() + "." + std::to_string(::getpid()) +
                               "." + std::to_string(attempt) + ".tmp");
    fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
      const int error = errno;
      temporary_.clear();
      fail(file_, "creating a temporary file", error);
    }
  }
  const auto give_up = [&](std::string_view step, int error) {
    ::close(fd);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    fail(file_, step, error);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) give_up("writing", errno);
    written += static_cast<std::size_t>(n);
  }
  // Some file systems report a full disk only when the data goes out.
  if (::fsync(fd) != 0) give_up("syncing", errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    fail(file_, "closing", error);
  }
}

ReplacingFile::~ReplacingFile() {
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void ReplacingFile::commit() {
  if (::rename(temporary_.c_str(), file_.c_str()) != 0) fail(file_, "renaming into place", errno);
  committed_ = true;
}

}  // namespace onmarket
