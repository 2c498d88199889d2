// The handshake's time-out is a time-out error like any other wait's, but it says that TWS
// was not there to answer: the plugin tells it apart from a time-out on data, so a host
// offers its set-up hints for it and not for a missing contract.
#pragma once

#include "velkor_trader/errors.h"

namespace brokerlink {

class HandshakeTimeoutError : public velkor_trader::TimeoutError {
 public:
  using velkor_trader::TimeoutError::TimeoutError;
};

}  // namespace brokerlink
