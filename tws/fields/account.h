// Account messages: the account-updates subscription and what it streams (values,
// portfolio, update time, download end), the account summary, positions, the
// account-updates-multi subscription, and profit and loss (whole account and per position).
#pragma once

#include <string>

#include "tws/fields/contract.h"
#include "tws/fields/version_and_id.h"

namespace tws::fields {

struct ReqAccountUpdates {
  static constexpr int kVersion = 2;
  int version = kVersion;
  bool subscribe = false;
  std::string acctCode;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqAccountUpdatesRef {
  int version;
  bool subscribe;
  const std::string& acctCode;
};

template <class F, class M>
void req_account_updates_fields(F& f, M& m, int /*server_version*/) {
  f(m.version);
  f(m.subscribe);
  f(m.acctCode);
}

struct AccountValue {
  int version = 2;
  std::string key;
  std::string val;
  std::string currency;
  std::string accountName;
};

template <class F>
void account_value_fields(F& f, AccountValue& m, int /*server_version*/) {
  f(m.version);
  f(m.key);
  f(m.val);
  f(m.currency);
  f(m.accountName);
}

struct PortfolioValue {
  int version = 8;
  Contract contract;
  Decimal position;
  double marketPrice = 0;
  double marketValue = 0;
  double averageCost = 0;
  double unrealizedPNL = 0;
  double realizedPNL = 0;
  std::string accountName;
};

template <class F>
void portfolio_value_fields(F& f, PortfolioValue& m, int /*server_version*/) {
  Contract& c = m.contract;
  f(m.version);
  // The portfolio carries the primary exchange in the exchange's place.
  contract_fields(f, c, /*exchange=*/false, /*primary_exchange=*/true);
  f(m.position);
  f(m.marketPrice);
  f(m.marketValue);
  f(m.averageCost);
  f(m.unrealizedPNL);
  f(m.realizedPNL);
  f(m.accountName);
}

struct AccountUpdateTime {
  int version = 1;
  std::string timeStamp;
};

template <class F>
void account_update_time_fields(F& f, AccountUpdateTime& m, int /*server_version*/) {
  f(m.version);
  f(m.timeStamp);
}

// Also the shape of the managed-accounts message (version, one text).
struct AccountDownloadEnd {
  int version = 1;
  std::string accountName;
};

template <class F>
void account_download_end_fields(F& f, AccountDownloadEnd& m, int /*server_version*/) {
  f(m.version);
  f(m.accountName);
}

struct ReqAccountSummary {
  static constexpr int kVersion = 1;
  int version = kVersion;
  TickerId reqId = 0;
  std::string groupName;
  std::string tags;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqAccountSummaryRef {
  int version;
  TickerId reqId;
  const std::string& groupName;
  const std::string& tags;
};

template <class F, class M>
void req_account_summary_fields(F& f, M& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.groupName);
  f(m.tags);
}

struct AccountSummary {
  int version = 1;
  TickerId reqId = 0;
  std::string account;
  std::string tag;
  std::string value;
  std::string currency;
};

template <class F>
void account_summary_fields(F& f, AccountSummary& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.account);
  f(m.tag);
  f(m.value);
  f(m.currency);
}

struct AccountSummaryEnd : VersionAndId {};

// Positions: the request and its cancel carry only a version (VersionOnly); each position
// of every account follows, then the end (a version only as well).
struct Position {
  int version = 3;
  std::string account;
  Contract contract;
  Decimal position;
  double avgCost = 0;
};

template <class F>
void position_fields(F& f, Position& m, int /*server_version*/) {
  f(m.version);
  f(m.account);
  contract_report_fields(f, m.contract);
  f(m.position);
  f(m.avgCost);
}

struct ReqAccountUpdatesMulti {
  static constexpr int kVersion = 1;
  int version = kVersion;
  TickerId reqId = 0;
  std::string account;
  std::string modelCode;
  bool ledgerAndNLV = false;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqAccountUpdatesMultiRef {
  int version;
  TickerId reqId;
  const std::string& account;
  const std::string& modelCode;
  bool ledgerAndNLV;
};

template <class F, class M>
void req_account_updates_multi_fields(F& f, M& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.account);
  f(m.modelCode);
  f(m.ledgerAndNLV);
}

struct AccountUpdateMulti {
  int version = 1;
  TickerId reqId = 0;
  std::string account;
  std::string modelCode;
  std::string key;
  std::string value;
  std::string currency;
};

template <class F>
void account_update_multi_fields(F& f, AccountUpdateMulti& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f(m.account);
  f(m.modelCode);
  f(m.key);
  f(m.value);
  f(m.currency);
}

// The end of a request's first download (account updates multi); the cancel of that
// subscription has the same two fields (CancelById).
struct AccountUpdateMultiEnd : VersionAndId {};

// Profit-and-loss requests carry no version field; their cancels are the request id alone.
struct ReqPnL {
  TickerId reqId = 0;
  std::string account;
  std::string modelCode;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqPnLRef {
  TickerId reqId;
  const std::string& account;
  const std::string& modelCode;
};

template <class F, class M>
void req_pnl_fields(F& f, M& m, int /*server_version*/) {
  f(m.reqId);
  f(m.account);
  f(m.modelCode);
}

struct ReqPnLSingle {
  TickerId reqId = 0;
  std::string account;
  std::string modelCode;
  int conId = 0;
};

// The same request over the caller's records, which the client encodes without copying.
struct ReqPnLSingleRef {
  TickerId reqId;
  const std::string& account;
  const std::string& modelCode;
  int conId;
};

template <class F, class M>
void req_pnl_single_fields(F& f, M& m, int /*server_version*/) {
  f(m.reqId);
  f(m.account);
  f(m.modelCode);
  f(m.conId);
}

struct CancelPnL {
  TickerId reqId = 0;
};

template <class F>
void cancel_pnl_fields(F& f, CancelPnL& m, int /*server_version*/) {
  f(m.reqId);
}

// TWS writes a figure it cannot work out (no position, no price yet) as the unset-double
// text, which reads back as UNSET_DOUBLE.
struct PnL {
  TickerId reqId = 0;
  double dailyPnL = 0;
  double unrealizedPnL = 0;
  double realizedPnL = 0;
};

template <class F>
void pnl_fields(F& f, PnL& m, int /*server_version*/) {
  f(m.reqId);
  f(m.dailyPnL);
  f(m.unrealizedPnL);
  f(m.realizedPnL);
}

struct PnLSingle {
  TickerId reqId = 0;
  Decimal pos;
  double dailyPnL = 0;
  double unrealizedPnL = 0;
  double realizedPnL = 0;
  double value = 0;
};

template <class F>
void pnl_single_fields(F& f, PnLSingle& m, int /*server_version*/) {
  f(m.reqId);
  f(m.pos);
  f(m.dailyPnL);
  f(m.unrealizedPnL);
  f(m.realizedPnL);
  f(m.value);
}

}  // namespace tws::fields
