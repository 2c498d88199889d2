// Messages whose whole body is a version and a request id: the cancels of market data, bars,
// account summaries and the like (CancelById), and the end markers that close a request's
// download. Each end marker is a type of its own, so that walk() and the decoder keep them
// apart; they all share this one list.
#pragma once

#include "tws/records/common.h"

namespace tws::fields {

struct VersionAndId {
  int version = 1;
  TickerId reqId = 0;
};

using CancelById = VersionAndId;

template <class F>
void version_and_id_fields(F& f, VersionAndId& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
}

}  // namespace tws::fields
