// What the handlers of every request kind have of their connection: the core, the queue of
// frames for the client and the encoder that fills it, the client id, and the contract lookup
// that every request naming a contract shares. The Session owns one and keeps the rest of the
// connection (handshake, reading, rate, deferred answers, blips, blasts) to itself; each kind
// of request (session_market.h, ...) holds a reference to it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "sim/core.h"
#include "sim/outgoing.h"
#include "tws/records/contract.h"

namespace twssim {

struct SessionContext {
  // Streams stop producing while this much output waits for a slow reader.
  static constexpr std::size_t kHighWater = 1 << 20;

  explicit SessionContext(Core& c) : core(c) {}
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;

  Core& core;
  std::string out;          // frames for the client, written as the socket takes them
  std::size_t out_pos = 0;  // how much of `out` the socket took
  Outgoing to_client{out};  // encodes one message and queues its frame in `out`
  int client_id = -1;       // from startApi
  bool closing = false;     // sends what is queued, then closes; nothing new is answered
  bool closed = false;

  std::size_t unsent_bytes() const { return out.size() - out_pos; }
  bool backlogged() const { return unsent_bytes() >= kHighWater; }

  // The one instrument a request's contract names; else error 200 with the request's id.
  const Instrument* resolve(const tws::Contract& c, long req_id);
  // As resolve, and refuses (354) an instrument the account does not see live (depth,
  // tick-by-tick).
  const Instrument* resolve_live(const tws::Contract& c, long req_id);
};

// The base of each kind's handlers: the connection, and the core and the encoder they use most.
class SessionPart {
 public:
  explicit SessionPart(SessionContext& session)
      : session_(session), core_(session.core), to_client_(session.to_client) {}

 protected:
  // 322 for a request whose id already names one of `live` (a table by request id); true
  // when refused so.
  template <class Live>
  bool id_in_use(const Live& live, long req_id, std::string_view request_code) {
    if (!live.count(req_id)) return false;
    to_client_.duplicate_id(req_id, request_code);
    return true;
  }

  SessionContext& session_;
  Core& core_;
  Outgoing& to_client_;
};

}  // namespace twssim
