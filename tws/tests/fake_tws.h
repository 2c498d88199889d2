// A tiny scripted TWS for loop tests: listens on a loopback port, answers the greeting
// with a chosen server version, records every frame the client sends and sends the
// frames a test gives it. One client at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tws::testing {

class FakeTws {
 public:
  struct Options {
    int server_version = 193;
    bool answer_greeting = true;
    // Sent right after the start-API message arrives (e.g. next valid id).
    std::vector<std::vector<std::string>> after_start;
  };

  FakeTws();
  explicit FakeTws(Options options);
  ~FakeTws();

  int port() const { return port_; }
  // Waits until a client is connected (and the greeting answered when configured).
  bool wait_connected(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string greeting() const;

  void send_frame(const std::vector<std::string>& fields);
  void send_raw(const std::string& bytes);
  void close_client();

  std::vector<std::vector<std::string>> received() const;
  bool wait_for_frames(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void serve();

  Options options_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int client_fd_ = -1;
  bool connected_ = false;
  bool stopping_ = false;
  std::string greeting_;
  std::vector<std::vector<std::string>> received_;
  std::mutex send_mu_;
};

// A loopback port with nothing listening on it.
int unused_port();

}  // namespace tws::testing
