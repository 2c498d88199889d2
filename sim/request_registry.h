// The requests the simulator reads, one row per kind: message id, name, decoder, the
// handler of its kind, and the latency that holds its answer back. A decoded request is
// always answered by its row's handler, so a kind cannot be read and then ignored; the
// rows are in session_requests.cpp, each handler in the file of the subsystem it serves.
#pragma once

#include <chrono>
#include <span>
#include <string_view>
#include <vector>

#include "sim/requests.h"
#include "sim/scenario.h"

namespace twssim {

class Session;

struct RequestKind {
  int msg_id;
  const char* name;
  void (*decode)(Request&, tws::wire::Reader&, int server_version);
  // Answers the request through the part of the session that serves its kind.
  void (*handle)(Session&, Request&);
  // The scenario's latency that delays the answer; null: answered at once.
  std::chrono::milliseconds Latency::*delay = nullptr;
};

std::span<const RequestKind> request_kinds();
const RequestKind* find_request_kind(int msg_id);

// Reads the request after its message id. An id without a row gives a Request without a
// kind; a bad field throws tws::wire::DecodeError.
Request decode_request(int msg_id, tws::wire::Reader& r, int server_version);

// The names of the kinds, as the recording and a rule's "on" spell them.
const std::vector<std::string_view>& request_names();

}  // namespace twssim
