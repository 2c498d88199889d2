// What a session serves of the account: account updates, positions, account summaries,
// account updates multi and P&L streams, by request id. Owned by the Session; its handlers
// are in session_account.cpp and session_account_streams.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/clock.h"

namespace twssim {

struct MultiSubscription {
  std::string account;
  std::string model_code;
  bool ledger_and_nlv = false;
};

struct PnLStream {
  std::int64_t con_id = 0;  // 0: the whole account
  std::string last;         // the figures last sent, to send only changes
};

struct SummarySubscription {
  std::string tags;
  bool started = false;                     // its first answer went out
  std::map<std::string, std::string> sent;  // "tag currency" -> the value last sent
};

struct AccountStreams {
  bool updates = false;                           // reqAccountUpdates
  bool positions = false;                         // reqPositions
  std::map<std::int64_t, double> positions_sent;  // conId -> quantity last reported
  std::map<long, SummarySubscription> summaries;
  std::map<long, MultiSubscription> multi;
  std::map<long, PnLStream> pnl;
  Steady::time_point pnl_due{};
  Steady::time_point refresh_due{};  // TWS's periodic refresh; none while nothing subscribed
};

}  // namespace twssim
