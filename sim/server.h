// twssim's server: listens on loopback (or a given address), runs every session and the
// market on one poll loop thread, and offers thread-safe scenario control to tests and to
// the program: rules, scripted messages to a connected client, dropping a client, and the
// recording of every decoded client message.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/clock.h"
#include "sim/scenario.h"

namespace twssim {

class Core;
class Session;

struct ServerOptions {
  std::string address = "127.0.0.1";  // loopback unless asked otherwise
  int port = 0;                       // 0 picks a free port; see Server::port()
  Scenario scenario;
  // Keep decoded client messages in memory for recorded()/wait_recorded(). Tests want it;
  // a long-running program does not, as the list only grows (the record file still works).
  bool keep_recording = true;
};

class Server {
 public:
  // Binds and listens (errors throw std::runtime_error); the loop starts with start().
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  void start();  // runs the loop on its own thread
  void run();    // runs the loop on the calling thread until stop()
  void stop();   // safe from any thread and from a signal-driven flag watcher
  int port() const { return port_; }
  const std::string& address() const { return address_; }

  // Scenario control; safe from any thread while the loop runs.
  void add_rule(Rule rule);
  void clear_rules();
  // Sends a scripted message (see scenario_help) to the session of `client_id`.
  void send(int client_id, nlohmann::json action);
  void drop(int client_id);
  // TWS's nightly restart now (see Reset): every client dropped, connections refused, then
  // answered with 326 for a while.
  void reset(Reset reset);
  // The same from a signal handler: only stores a flag and writes one byte to a pipe.
  void reset_from_signal();
  // Connectivity notices to every ready client, streams paused between (see Blip).
  void blip(Blip blip);
  // Runs `fn` on the loop thread and waits for it (for reads of loop state in tests).
  void call(std::function<void(Core&)> fn);
  std::vector<int> clients();

  std::vector<nlohmann::json> recorded() const;
  // Waits until `count` messages named `msg` were recorded; false on time-out.
  bool wait_recorded(const std::string& msg, std::size_t count,
                     std::chrono::milliseconds timeout) const;

 private:
  void loop();
  void post(std::function<void()> fn);
  void wake();
  void begin_reset(const Reset& reset, std::list<std::unique_ptr<Session>>& sessions);
  void open_listener();

  std::unique_ptr<Core> core_;
  std::string address_;
  int port_ = 0;
  int listen_fd_ = -1;  // -1 while a reset refuses connections
  int bound_port_ = 0;  // the port asked for, or the one picked at the first bind
  int wake_fds_[2] = {-1, -1};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reset_signalled_{false};
  bool running_ = false;  // guarded by posted_mu_: posted work runs inline when false
  std::thread thread_;
  std::thread::id loop_thread_;  // guarded by posted_mu_
  std::mutex posted_mu_;
  std::vector<std::function<void()>> posted_;
  std::vector<Reset> requested_resets_;  // guarded by posted_mu_
  Steady::time_point refuse_until_{};    // loop thread: the listener reopens then
};

}  // namespace twssim
