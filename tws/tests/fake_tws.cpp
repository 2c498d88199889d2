/*
 * Runs a one-client TCP server on a loopback port in a background thread. The constructor binds
 * first and starts the thread afterwards, so the port is known before a test connects. The thread
 * accepts one client, reads its greeting, optionally answers, then records frames until the
 * connection ends. mu_ guards the state shared with the test, cv_ wakes the waiting calls, and
 * send_mu_ keeps scripted replies and test sends from mixing their bytes.
 */
#include "tws/tests/fake_tws.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tws/tests/frames.h"
#include "tws/wire/frame_reader.h"

namespace tws::testing {
namespace {

int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
    throw std::runtime_error(std::string("fake TWS cannot listen: ") + std::strerror(errno));
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

bool read_exact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

int unused_port() {
  int port = 0;
  const int fd = listen_loopback(port);
  ::close(fd);
  return port;
}

FakeTws::FakeTws() : FakeTws(Options{}) {}

FakeTws::FakeTws(Options options) : options_(std::move(options)) {
  listen_fd_ = listen_loopback(port_);
  thread_ = std::thread([this] { serve(); });
}

// Shutting the sockets down wakes a blocked recv in serve(). The descriptors are closed only after
// the join, so the thread cannot use a number that has been reused.
FakeTws::~FakeTws() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
  if (client_fd_ >= 0) ::close(client_fd_);
}

void FakeTws::serve() {
  pollfd p{listen_fd_, POLLIN, 0};
  for (;;) {
    // The 50 ms limit lets the loop notice stopping_ even if no client ever connects.
    const int rc = ::poll(&p, 1, 50);
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
    }
    if (rc > 0) break;
  }
  const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  {
    std::lock_guard lock(mu_);
    client_fd_ = fd;
  }
  char head[8];
  if (!read_exact(fd, head, 8)) return;
  // Unsigned bytes keep values of 128 and up from being sign-extended; bytes 0, 0, 1, 4 give 260.
  const auto* u = reinterpret_cast<unsigned char*>(head + 4);
  const std::size_t len =
      (std::size_t{u[0]} << 24) | (std::size_t{u[1]} << 16) | (std::size_t{u[2]} << 8) | u[3];
  std::string range(len, '\0');
  if (len > 4096 || !read_exact(fd, range.data(), len)) return;
  {
    std::lock_guard lock(mu_);
    greeting_ = std::string(head, 8) + range;
  }
  if (options_.answer_greeting) {
    send_frame({std::to_string(options_.server_version), "20240102 10:00:00 EST"});
  }
  {
    // Set after the reply is written, so frames a test sends after wait_connected() follow the
    // greeting answer.
    std::lock_guard lock(mu_);
    connected_ = true;
  }
  cv_.notify_all();
  wire::FrameReader frames;
  for (;;) {
    auto space = frames.prepare(4096);
    const ssize_t n = ::recv(fd, space.data(), space.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    frames.commit(static_cast<std::size_t>(n));
    // One recv may complete several frames or none, so all finished ones are drained before
    // reading again.
    while (auto f = frames.next()) {
      auto fields = fields_of(*f);
      const bool start_api = !fields.empty() && fields[0] == "71";
      {
        std::lock_guard lock(mu_);
        received_.push_back(std::move(fields));
      }
      cv_.notify_all();
      if (start_api) {
        for (const auto& m : options_.after_start) send_frame(m);
      }
    }
  }
}

bool FakeTws::wait_connected(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return connected_; });
}

std::string FakeTws::greeting() const {
  std::lock_guard lock(mu_);
  return greeting_;
}

void FakeTws::send_frame(const std::vector<std::string>& fields) {
  send_raw(frame_of(fields));
}

void FakeTws::send_raw(const std::string& bytes) {
  int fd;
  {
    std::lock_guard lock(mu_);
    // Only the descriptor is read under mu_; a send that blocks then does not stop serve() from
    // recording frames.
    fd = client_fd_;
  }
  if (fd < 0) throw std::runtime_error("fake TWS has no client");
  std::lock_guard lock(send_mu_);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test process.
    const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void FakeTws::close_client() {
  std::lock_guard lock(mu_);
  // Shutdown ends the recv in serve() but leaves the descriptor open for the destructor to close.
  if (client_fd_ >= 0) ::shutdown(client_fd_, SHUT_RDWR);
}

std::vector<std::vector<std::string>> FakeTws::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

bool FakeTws::wait_for_frames(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The count covers all frames since construction, not those since the last wait.
  return cv_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

}  // namespace tws::testing
