// A loopback relay between one client and twssim, for what the simulator cannot do or see
// itself: every read from the simulator goes through an inspector on the relay's thread,
// which may look at the bytes (a tap that decodes them), pass only some of them, and end
// both connections there (a stream cut inside a frame). Real sockets on both sides.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gateways/ib/brokerlink/tests/loopback.h"

namespace brokerlink::testing {

class Relay {
 public:
  struct Verdict {
    std::size_t pass;  // bytes of this read to hand to the client
    bool close;        // end both connections after them
  };
  // Called on the relay thread for every read from the simulator, in stream order.
  using Inspect = std::function<Verdict(const char* data, std::size_t size)>;

  // With `on_connect` the relay serves one connection after another (a client that
  // reconnects), calling it before each new one; without it the relay ends with the first.
  Relay(int upstream_port, Inspect inspect, std::function<void()> on_connect = {})
      : upstream_port_(upstream_port),
        inspect_(std::move(inspect)),
        on_connect_(std::move(on_connect)) {
    listen_fd_ = listen_on_loopback(4, port_);
    if (listen_fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("relay: ") + std::strerror(errno));
    }
    thread_ = std::thread([this] { run(); });
  }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() {
    const char stop = 1;
    [[maybe_unused]] const auto n = ::write(wake_[1], &stop, 1);
    thread_.join();
    for (int fd : {listen_fd_, wake_[0], wake_[1], client_, upstream_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  int port() const { return port_; }
  // Whether the inspector ended the connections.
  bool closed_by_inspector() const { return closed_by_inspector_; }

 private:
  void run() {
    std::vector<char> buf(1 << 16);
    while (serve(buf) && on_connect_) {
    }
  }

  // One connection; false when the relay is asked to stop.
  bool serve(std::vector<char>& buf) {
    while (true) {
      pollfd fds[3] = {{wake_[0], POLLIN, 0},
                       {client_ >= 0 ? client_ : listen_fd_, POLLIN, 0},
                       {upstream_, POLLIN, 0}};
      if (::poll(fds, upstream_ >= 0 ? 3 : 2, -1) < 0) continue;
      if (fds[0].revents) return false;
      if (client_ < 0) {
        if (!fds[1].revents) continue;
        client_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (on_connect_) on_connect_();
        upstream_ = connect_to_loopback(upstream_port_);
        if (upstream_ < 0) return close_both();  // refused upstream: the client sees its end
        continue;
      }
      if (fds[1].revents) {
        const auto n = ::read(client_, buf.data(), buf.size());
        if (n <= 0 || !send_all(upstream_, buf.data(), static_cast<std::size_t>(n))) {
          return close_both();
        }
      }
      if (fds[2].revents) {
        const auto n = ::read(upstream_, buf.data(), buf.size());
        if (n <= 0) return close_both();
        const Verdict v = inspect_(buf.data(), static_cast<std::size_t>(n));
        if (!send_all(client_, buf.data(), v.pass)) return close_both();
        if (v.close) {
          closed_by_inspector_ = true;
          return close_both();
        }
      }
    }
  }

  static bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
      const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Closes both sockets; the connection ends with it (and the relay, unless serial).
  bool close_both() {
    for (int* fd : {&client_, &upstream_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    return true;
  }

  int upstream_port_;
  Inspect inspect_;
  std::function<void()> on_connect_;
  int port_ = 0;
  int listen_fd_ = -1, client_ = -1, upstream_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> closed_by_inspector_{false};
  std::thread thread_;
};

}  // namespace brokerlink::testing
