#include "sim/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace twssim {

namespace {

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw std::runtime_error("cannot record to " + path + ": " + why);
}

void write_all(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(path, std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

// True when the open file starts with the recording header line.
bool starts_with_header(int fd) {
  const std::string want = std::string(kRecordingHeader) + '\n';
  std::string have(want.size(), '\0');
  std::size_t got = 0;
  while (got < have.size()) {
    const ssize_t n = ::pread(fd, have.data() + got, have.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return have == want;
}

}  // namespace

RecordFile::RecordFile(const std::string& path) : path_(path) {
  // A new file: O_EXCL refuses any existing name, a symlink included (even a dangling one).
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ >= 0) {
    write_all(fd_, std::string(kRecordingHeader) + '\n', path_);
    return;
  }
  if (errno != EEXIST) fail(path, std::strerror(errno));
  // One descriptor for the check and the writes, so the file checked is the file written.
  // Opening without O_TRUNC changes nothing; O_NOCTTY keeps a terminal from adopting us.
  fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) fail(path, errno == ELOOP ? "it is a symbolic link" : std::strerror(errno));
  struct stat st {};
  std::string why;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
    why = "it is not a regular file";
  else if (!starts_with_header(fd_))
    why = "it exists and is not a twssim recording (left untouched)";
  if (!why.empty()) {
    ::close(fd_);
    fd_ = -1;
    fail(path, why);
  }
}

RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RecordFile::write_line(const std::string& line) {
  try {
    write_all(fd_, line + '\n', path_);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

}  // namespace twssim
