// The account subsystem's state: the balance and positions published per account, and the
// records the account callbacks fill while a request's download runs. Handlers: account.cpp.
// Both threads reach it: the BlockingDicts lock themselves, everything below them sits
// under account_mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velkor_trader/blocking_dict.h"
#include "velkor_trader/live.h"
#include "velkor_trader/records.h"

namespace brokerlink {

struct AccountState {
  velkor_trader::BlockingDict<std::string, velkor_trader::Live<velkor_trader::AccountBalance>>
      ib_accounts;
  velkor_trader::BlockingDict<std::string,
                              velkor_trader::Live<std::vector<velkor_trader::PositionData>>>
      ib_positions;

  // One account request at a time, so subscribe and unsubscribe pairs never interleave.
  mutable std::mutex account_request_mutex;

  mutable std::mutex account_mutex;  // everything below
  std::condition_variable download_ended;
  // The records the account callbacks fill now; absent before the first request.
  std::optional<velkor_trader::Live<velkor_trader::AccountBalance>> balance;
  std::optional<velkor_trader::Live<std::vector<velkor_trader::PositionData>>> positions;
  // Account values that came while no balance record existed; the next one starts from them.
  velkor_trader::AccountBalance early_balance;
  // Requests made and the latest whose download has ended: a request returns only what its
  // own download delivered, never the record of an earlier one.
  std::uint64_t balance_asked = 0;
  std::uint64_t balance_ended = 0;
  std::uint64_t positions_asked = 0;
  std::uint64_t positions_ended = 0;
};

}  // namespace brokerlink
