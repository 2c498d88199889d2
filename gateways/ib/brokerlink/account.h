// The account subsystem: the balance and positions published per account (`ib_accounts`,
// `ib_positions`), the records the account callbacks fill while a request's download runs,
// and the handlers that fill them (account.cpp). Account updates carry no request id, so
// TWS has no refusal of them to route here; a lost connection ends a request's wait.
// Both threads reach it: the BlockingDicts lock themselves, everything else sits under
// `mutex_`.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tws/records/records.h"
#include "velkor_trader/blocking_dict.h"
#include "velkor_trader/live.h"
#include "velkor_trader/records.h"

namespace brokerlink {

class BrokerLink;

class Account {
 public:
  using Balance = velkor_trader::Live<velkor_trader::AccountBalance>;
  using Positions = velkor_trader::Live<std::vector<velkor_trader::PositionData>>;

  explicit Account(BrokerLink& gateway) : gw_(gateway) {}

  // Each request opens the account subscription, waits for the end of its own download,
  // closes it and returns the record that download filled; absent after the account wait.
  std::optional<Balance> request_balance();
  std::optional<Positions> request_positions();

  // What the latest ended download published under `account`.
  std::optional<Balance> published_balance(const std::string& account) const;
  std::optional<Positions> published_positions(const std::string& account) const;
  // Back to the state of a new gateway (published tables, records, request counts), with
  // no request running: the handlers' fuzzer runs each input on one gateway from the same
  // start, and the framework's maps have no erase.
  void start_afresh();

  // ---- handlers (callback thread) ----
  void on_account_value(const std::string& key, const std::string& val, const std::string& currency,
                        const std::string& accountName);
  void on_portfolio(const tws::Contract& contract, tws::Decimal position, double averageCost);
  void on_download_end();

 private:
  template <class Record, class Start>
  std::optional<velkor_trader::Live<Record>> request(
      std::string_view what, const std::uint64_t& ended_count,
      velkor_trader::BlockingDict<std::string, velkor_trader::Live<Record>>& published,
      Start start);

  BrokerLink& gw_;
  velkor_trader::BlockingDict<std::string, Balance> ib_accounts;
  velkor_trader::BlockingDict<std::string, Positions> ib_positions;

  // One account request at a time, so subscribe and unsubscribe pairs never interleave.
  std::mutex request_mutex_;

  mutable std::mutex mutex_;  // everything below
  std::condition_variable download_ended_;
  // The records the account callbacks fill now; absent before the first request.
  std::optional<Balance> balance_;
  std::optional<Positions> positions_;
  // Account values that came while no balance record existed; the next one starts from them.
  velkor_trader::AccountBalance early_balance_;
  // Requests made and the latest whose download has ended: a request returns only what its
  // own download delivered, never the record of an earlier one.
  std::uint64_t balance_asked_ = 0;
  std::uint64_t balance_ended_ = 0;
  std::uint64_t positions_asked_ = 0;
  std::uint64_t positions_ended_ = 0;
};

}  // namespace brokerlink
