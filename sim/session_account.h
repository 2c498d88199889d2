// What a session serves of the account: account updates, positions, account summaries,
// account updates multi and P&L streams, by request id; and the handlers of those requests
// (AccountRequests), in session_account.cpp and session_account_streams.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/account.h"
#include "sim/clock.h"
#include "sim/requests.h"
#include "sim/session_context.h"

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
  bool updates_subscribed = false;                // reqAccountUpdates
  bool positions_subscribed = false;              // reqPositions
  std::map<std::int64_t, double> positions_sent;  // conId -> quantity last reported
  std::map<long, SummarySubscription> summaries;
  std::map<long, MultiSubscription> multi;
  std::map<long, PnLStream> pnl;
  Steady::time_point pnl_due{};
  Steady::time_point refresh_due{};  // TWS's periodic refresh; none while nothing subscribed
};

// The account requests of one session and the subscriptions they started.
class AccountRequests : SessionPart {
 public:
  using SessionPart::SessionPart;

  // Account updates (session_account.cpp).
  void account_updates(Request& q);
  // Positions, account summary, account updates multi, P&L (session_account_streams.cpp).
  void positions(Request& q);
  void cancel_positions(Request& q);
  void account_summary(Request& q);
  void account_updates_multi(Request& q);
  void pnl(Request& q);
  void pnl_single(Request& q);

  // After a fill: account updates, positions and the multi subscriptions report it.
  void account_changed();
  // Sends the P&L and the periodic refresh when due; lowers `next` to when they next are.
  void run_streams(Steady::time_point now, Steady::time_point& next);
  AccountStreams& streams() { return streams_; }

 private:
  // Positions are valued at the model's midpoint of the moment.
  Account::Mark marks() const {
    return [this](const Instrument& i) { return core_.model(i).mid_at(core_.now_seconds()); };
  }
  void send_account_snapshot(bool with_end);
  void send_positions(bool changed_only);
  void send_account_multi(long req_id, const MultiSubscription& m);
  void send_pnl(long req_id, PnLStream& s);
  void send_account_summary(long req_id, SummarySubscription& sub);
  void run_account_refresh(Steady::time_point now, Steady::time_point& next);
  void run_pnl_streams(Steady::time_point now, Steady::time_point& next);

  AccountStreams streams_;
};

}  // namespace twssim
