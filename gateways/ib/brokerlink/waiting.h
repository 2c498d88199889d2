// The one way the gateway waits for TWS: in short slices, looking at the connection
// between them, so that a lost connection ends a wait at once instead of leaving the
// caller to sit out a wait that can no longer be answered.
#pragma once

#include <algorithm>
#include <chrono>

#include "tws/client/eclient.h"

namespace brokerlink {

// Short enough that a lost connection shows within a blink, long enough to cost nothing
// while the answer is on its way.
inline constexpr std::chrono::milliseconds kWaitSlice{25};

// A wait that holds many requests open waits on one event at a time; this short a slice
// keeps every other answer noticed promptly (the subscription pass).
inline constexpr std::chrono::milliseconds kPollSlice{5};

// Calls `answered(slice)`, which waits up to `slice` and says whether the answer is here,
// until it is or `timeout` has passed. When the connection is found lost between two
// slices, `lost()` runs: it throws the caller's error, or returns to end the wait as
// unanswered. True: answered.
template <class Answered, class Lost>
bool wait_in_slices(const tws::EClient& client, std::chrono::milliseconds timeout,
                    Answered answered, Lost lost) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (answered(std::min(left, kWaitSlice))) return true;
    if (left <= kWaitSlice) return false;
    if (!client.isConnected()) {
      lost();
      return false;
    }
  }
}

}  // namespace brokerlink
