// State of the trading and account subsystem that only its own files use: executions
// waiting for their order, and the balance and position list that account callbacks fill.
// Both threads reach it, so every member below sits under the mutex beside it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tws/records/common.h"
#include "velkor_trader/live.h"
#include "velkor_trader/records.h"

namespace brokerlink {

struct TradingState {
  // An execution of ours kept for its order: the deal with the execution's figures (the
  // order's fields come later) and the permanent id the execution named (0: none).
  struct PendingDeal {
    velkor_trader::Deal deal;
    long long permId = 0;
    tws::Decimal cum_qty;  // kept as sent: how it is kept depends on the order's security
  };
  // Executions whose permanent id or order is not known yet, by TWS order id, in arrival
  // order. Only this client's executions are kept, so the TWS order id is unique among
  // them; the permanent id, where the execution names one, must be the order's too.
  std::mutex deals_mutex;
  std::unordered_map<long, std::vector<PendingDeal>> pending_deals;

  // One account request at a time, so subscribe and unsubscribe pairs never interleave.
  std::mutex account_request_mutex;

  std::mutex account_mutex;  // everything below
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
