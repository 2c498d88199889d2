// One client connection: the greeting and start-API handshake, then request by request
// decoding, the scenario rules, and the streams the client subscribed to. The connection's
// own state (handshake, buffers, rate, deferred answers, blips, blasts) is here; what it
// serves, and the handlers that serve it, are parts of their own by kind (session_market.h,
// session_bars.h, session_account.h, session_reference.h, session_orders.h), which reach the
// connection through its SessionContext. Runs only on the loop thread; output is buffered and
// written as the socket takes it, so a slow reader never blocks the loop or other sessions.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/core.h"
#include "sim/historical_ticks.h"
#include "sim/outgoing.h"
#include "sim/request_registry.h"
#include "sim/session_account.h"
#include "sim/session_bars.h"
#include "sim/session_context.h"
#include "sim/session_market.h"
#include "sim/session_orders.h"
#include "sim/session_reference.h"
#include "sim/trading_hours.h"
#include "tws/wire/frame_reader.h"

namespace twssim {

// A pre-encoded run of tick frames that a blast repeats.
struct BlastStream {
  std::string bytes;
  std::vector<std::size_t> frame_ends;  // offset after each frame
};

class Session {
 public:
  Session(Core& core, int fd);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int fd() const { return fd_; }
  int client_id() const { return context_.client_id; }
  bool closed() const { return context_.closed; }
  bool wants_write() const;
  void on_readable();
  // What on_readable() does with the bytes it reads, for callers without a socket (the
  // request fuzzer): the greeting, then frame by frame. Replies queue in unsent().
  void receive(std::string_view bytes);
  std::string_view unsent() const {
    return std::string_view(context_.out).substr(context_.out_pos);
  }
  void on_writable();
  // Runs due streams; returns when it next wants to run.
  Steady::time_point on_timer(Steady::time_point now);

  // Called by the core and the control API.
  void send_order_event(const OrderEvent& e);
  void account_changed();
  void run_action(const nlohmann::json& action, const Request* context);    // throws on bad input
  void run_scripted(const nlohmann::json& action, const Request* context);  // reports instead
  void close_after_flush();
  void close_now();
  // Sends the blip's first notice and pauses ticks and bars until its second (see Blip).
  void start_blip(const Blip& blip);

 private:
  // Frees the client id and forgets its untransmitted orders (the connection is over).
  void unregister();

  // A request whose answer waits for the latency model.
  struct Deferred {
    Steady::time_point due;
    Request request;
  };

  // The request kinds (session_requests.cpp) name the handlers of the parts below (and the
  // few of the connection's own), one row each.
  friend struct RequestRegistry;
  // The scripted messages (session_actions.cpp) reach the session's state through this.
  friend struct Scripted;

  // Connection (session.cpp).
  void end_blip();
  void take_greeting(std::string_view bytes);
  bool flooding();  // over the messages-per-second limit
  void run_deferred(Steady::time_point now, Steady::time_point& next);
  void handle_frames();
  void handle_frame(std::string_view payload);
  void handle_request(Request& q);
  void answer(Request& q);
  bool write_some();
  bool send_buffer();  // true once the output queue is drained
  bool send_blast();   // true once the blast is done
  void start_blast(const std::vector<long>& req_ids, std::uint64_t count);

  // The connection's own requests (session.cpp): the start, order ids, the time.
  void start_api(Request& q);
  void next_ids(Request& q);
  void current_time(Request& q);

  Core& core_;
  int fd_;
  enum class State { Greeting, Version, AwaitStart, Ready } state_ = State::Greeting;
  std::string greeting_;
  int server_version_ = kServerVersion;
  bool registered_ = false;

  tws::wire::FrameReader frames_;
  // The output queue, the encoder and the client id, which every kind of request writes
  // through; the kinds below hold it.
  SessionContext context_;

  MarketDataRequests market_data_;
  BarRequests bars_;
  AccountRequests account_;
  ReferenceRequests reference_;
  OrderRequests orders_;
  std::vector<Deferred> deferred_;
  // Arrival times of the messages of the last second: the rate is counted over any
  // second, not over fixed windows that a burst could straddle.
  std::deque<Steady::time_point> last_second_;

  std::optional<Blip> blip_;  // a blip in progress: streams paused until blip_end_
  Steady::time_point blip_end_{};

  std::shared_ptr<const BlastStream> blast_;
  std::uint64_t blast_bytes_left_ = 0;
  std::size_t blast_pos_ = 0;  // offset into blast_->bytes
  bool blast_started_ = false;
};

}  // namespace twssim
