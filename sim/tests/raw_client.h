// A minimal blocking TWS client for the simulator's tests, built on the wire codec and the
// shared field lists: connect, greet, start the API, send requests, and read answers frame
// by frame with a time-out, so a test can assert on exact messages and their order.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "sim/walk.h"
#include "tws/wire/frame_reader.h"
#include "tws/wire/reader.h"
#include "tws/wire/writer.h"

namespace twssim::testing {

struct Frame {
  int msg_id = 0;
  std::string payload;  // after the message id
  tws::wire::Reader reader() const;
  template <class M>
  M as(int server_version = 193) const {
    auto r = reader();
    M m;
    walk(r, m, server_version);
    return m;
  }
};

class RawClient {
 public:
  explicit RawClient(int port, const char* host = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Greeting and server hello; returns the server version.
  int greet(const std::string& range = "v100..193");
  // greet() + startApi; returns the frames up to and including the last farm notice (2158).
  std::vector<Frame> connect(int client_id);

  void send_raw(const std::string& bytes);
  template <class M>
  void send(int msg_id, M& m) {
    tws::wire::Writer w;
    w.begin();
    w(msg_id);
    walk(w, m, 193);
    send_raw(std::string(w.finish()));
  }

  // The next frame, or nothing when none arrives in time or the server closed.
  std::optional<Frame> next(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Frames until one with `msg_id` arrives (included); empty optional on time-out.
  std::optional<Frame> next_of(int msg_id,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5),
                               std::vector<Frame>* skipped = nullptr);
  // True once the server closed the connection (reads until EOF or time-out).
  bool closed_by_server(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  int fd() const { return fd_; }

 private:
  bool fill(std::chrono::milliseconds timeout);
  int fd_ = -1;
  bool eof_ = false;
  tws::wire::FrameReader frames_;
};

}  // namespace twssim::testing
