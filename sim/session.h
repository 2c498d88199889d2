// One client connection: the greeting and start-API handshake, then request by request
// decoding, the scenario rules, and the streams the client subscribed to (quotes, 5-second
// bars, kept-up-to-date history, account updates, blasts). Runs only on the loop thread;
// output is buffered and written as the socket takes it, so a slow reader never blocks
// the loop or other sessions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/core.h"
#include "sim/outgoing.h"
#include "sim/requests.h"
#include "tws/wire/frame_reader.h"

namespace twssim {

using Steady = std::chrono::steady_clock;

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
  int client_id() const { return client_id_; }
  bool closed() const { return closed_; }
  bool wants_write() const;
  void on_readable();
  // What on_readable() does with the bytes it reads, for callers without a socket (the
  // request fuzzer): the greeting, then frame by frame. Replies queue in unsent().
  void receive(std::string_view bytes);
  std::string_view unsent() const { return std::string_view(out_).substr(out_pos_); }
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

 private:
  struct MarketStream {
    const Instrument* instrument;
    bool snapshot;
    Steady::time_point due;
    std::uint64_t sequence = 0;
  };
  struct BarStream {
    const Instrument* instrument;
    std::int64_t next_boundary;  // simulated epoch second after the bar to send
  };
  struct UpdateStream {
    const Instrument* instrument;
    std::int64_t bar_seconds;
    std::int64_t next_update;
  };
  struct PlacedOrder {
    tws::Contract contract;
    tws::Order order;
  };

  void take_greeting(std::string_view bytes);
  void handle_frames();
  void handle_frame(std::string_view payload);
  void handle_request(Request& q);
  void answer(Request& q);
  void start_api(const Request& q);
  void contract_details(const Request& q);
  void market_data(const Request& q);
  void realtime_bars(const Request& q);
  void historical_data(const Request& q);
  void place_order(Request& q);
  void account_updates(const Request& q);
  void send_account_snapshot(bool with_end);
  void send_contract_data(long req_id, const Instrument& i, const std::string& exchange,
                          const nlohmann::json& overrides);
  void send_open_order(const OrderState& state, const std::string& status);
  void send_quote(long req_id, MarketStream& s);
  void send_realtime_bar(long req_id, const BarValues& b);
  const Instrument* resolve(const tws::Contract& c, long req_id);
  void start_blast(const std::vector<long>& req_ids, std::uint64_t count);
  void fill_unlimited_streams();
  bool write_some();
  bool send_buffer();  // true once out_ is drained
  bool send_blast();   // true once the blast is done

  Core& core_;
  int fd_;
  enum class State { Greeting, Version, AwaitStart, Ready } state_ = State::Greeting;
  std::string greeting_;
  bool closed_ = false;
  bool closing_ = false;
  int server_version_ = kServerVersion;
  int client_id_ = -1;
  bool registered_ = false;
  int market_data_type_ = 1;

  tws::wire::FrameReader frames_;
  std::string out_;
  std::size_t out_pos_ = 0;
  Outgoing enc_{out_};

  std::map<long, MarketStream> market_;
  std::map<long, BarStream> bars_;
  std::map<long, UpdateStream> updates_;
  std::map<long, PlacedOrder> placed_;
  bool account_subscribed_ = false;

  std::shared_ptr<const BlastStream> blast_;
  std::uint64_t blast_bytes_left_ = 0;
  std::size_t blast_pos_ = 0;  // offset into blast_->bytes
  bool blast_started_ = false;
};

}  // namespace twssim
