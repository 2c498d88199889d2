/*
 * Drives one blocking TCP connection to a server and cuts the incoming bytes into frames. Sending
 * goes straight to the socket, while reading goes through next(), which takes a buffered frame
 * from frames_ or has fill() receive more bytes. The eof_ flag, once set, stays set and ends
 * further reading. The greeting must be the first thing sent, and connect() does it before
 * starting the API.
 */
#include "sim/tests/raw_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tws/protocol/message_ids.h"
#include "tws/wire/handshake.h"

namespace twssim::testing {

tws::wire::Reader Frame::reader() const {
  return tws::wire::Reader(payload);
}

RawClient::RawClient(int port, const char* host) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, host, &addr.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

// One send() may take only part of the bytes, so the loop goes on from what is done. MSG_NOSIGNAL
// turns a write to a closed connection into an exception here instead of a SIGPIPE.
void RawClient::send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send failed");
    done += static_cast<std::size_t>(n);
  }
}

// True means that bytes arrived, not that a whole frame is ready. A time-out leaves eof_ alone,
// whereas end of stream or a receive error sets it.
bool RawClient::fill(std::chrono::milliseconds timeout) {
  if (eof_) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
  auto space = frames_.prepare(64 * 1024);
  const ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  frames_.commit(static_cast<std::size_t>(n));
  return true;
}

std::optional<Frame> RawClient::next(std::chrono::milliseconds timeout) {
  // The deadline is fixed once, so a frame that trickles in piece by piece can't stretch the
  // time-out.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto payload = frames_.next()) {
      Frame f;
      tws::wire::Reader r(*payload);
      f.msg_id = r.read_int();
      // The id ends at its NUL and the payload starts after it. A frame without a NUL gets an
      // empty payload.
      const std::size_t id_len = payload->find('\0');
      f.payload = std::string(
          payload->substr(id_len == std::string_view::npos ? payload->size() : id_len + 1));
      return f;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !fill(left)) {
      if (std::chrono::steady_clock::now() >= deadline || eof_) return std::nullopt;
    }
  }
}

std::optional<Frame> RawClient::next_of(int msg_id, std::chrono::milliseconds timeout,
                                        std::vector<Frame>* skipped) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto f = next(left);
    if (!f) return std::nullopt;
    if (f->msg_id == msg_id) return f;
    if (skipped) skipped->push_back(std::move(*f));
  }
}

bool RawClient::closed_by_server(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_ && std::chrono::steady_clock::now() < deadline) {
    // Frames still buffered are dropped, so nothing can be read with next() afterwards.
    while (frames_.next()) {
    }
    fill(std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now()));
  }
  return eof_;
}

int RawClient::greet(const std::string& range) {
  std::string g(tws::wire::kApiPrefix);
  const auto n = static_cast<std::uint32_t>(range.size());
  // The length goes out as four bytes, highest first: the 9 characters of "v100..193" give 0, 0,
  // 0, 9.
  for (int shift : {24, 16, 8, 0}) g.push_back(static_cast<char>(n >> shift));
  g += range;
  send_raw(g);
  // The hello has no message id: its first field is the version.
  auto f = next();
  if (!f) throw std::runtime_error("no server hello");
  return f->msg_id;
}

std::vector<Frame> RawClient::connect(int client_id) {
  greet();
  tf::StartApi start;
  start.clientId = client_id;
  send(tws::OUT::START_API, start);
  std::vector<Frame> frames;
  for (;;) {
    auto f = next();
    // A time-out or a closed connection doesn't throw: the caller gets the frames read so far.
    if (!f) break;
    frames.push_back(*f);
    if (f->msg_id == tws::IN::ERR_MSG && f->as<tf::ErrorMessage>().errorCode == 2158) break;
  }
  return frames;
}

}  // namespace twssim::testing
