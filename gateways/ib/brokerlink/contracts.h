// The contracts subsystem: per security the contract details TWS resolved
// (`ib_contractdetails`), the done event the subscription pass waits on
// (`ib_contractdetails_done`), the id of the request that asked for them
// (`ib_contractdetails_reqid`) and the size rule they give (`ib_fractional_sizes`); the
// requests, their answers, TWS's refusal of them and the cache files (contracts.cpp).
//
// Placement takes the security's expiry into the stored contract in place while the
// callback thread matches answers and maps contracts, so the stored details are read and
// written under `mutex_` only. The size rule is read by every size callback: atomic.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gateways/ib/brokerlink/request_book.h"
#include "gateways/ib/brokerlink/tables.h"
#include "tws/records/records.h"
#include "velkor_trader/event.h"
#include "velkor_trader/quantity.h"

namespace brokerlink {

class BrokerLink;

class Contracts {
 public:
  Contracts(BrokerLink& gateway, const std::vector<Security>& securities);

  const std::vector<Security>& securities() const { return ib_contractdetails.keys(); }

  // Asks for the security's contract details under a new id.
  long req_contract_details(const tws::Contract& ib_contract, const Security& security);
  // The security's contract-details id now, and the security of an id.
  std::optional<long> request_id(const Security& security) const;
  std::optional<Security> get_security_from_ib_contractdetails_reqid(long reqId) const;
  // Set by the end of the security's answer, or by TWS's refusal of the request.
  velkor_trader::Event& done(const Security& security);

  // The stored record, copied under the lock; and whether one is stored, without a copy.
  std::optional<tws::ContractDetails> stored(const Security& security) const;
  bool has(const Security& security) const;
  // Runs `change` on the security's stored entry under the lock and returns what it
  // returns (placement takes the expiry into the stored contract; tests plant records).
  // A security of no entry gets an empty one of its own, so it reads as without details.
  template <class Change>
  auto edit(const Security& security, Change change) {
    std::lock_guard lock(mutex_);
    if (auto* entry = ib_contractdetails.find(security)) return change(*entry);
    std::optional<tws::ContractDetails> none;
    return change(none);
  }
  // The stored contract of the security (KeyError without details), and the security whose
  // stored contract has the contract's conId (KeyError when a security has no details yet).
  tws::Contract contract_of(const Security& security) const;
  std::optional<Security> security_of(const tws::Contract& contract) const;

  // Stores the cached record of the security, when the cache holds one that describes it;
  // and writes the security's cache file.
  bool take_cached(const Security& security);
  void cache(const Security& security, const tws::ContractDetails& details) const;

  // A broker size (tick size, bar volume, fill, position) as the gateway keeps it for the
  // security (kept_size in contract_mapping.h, by the security's rule); unset gives 0.
  velkor_trader::Quantity kept_size(const Security& security, const tws::Decimal& size) const;
  // Records the size rule of the security's contract details (on storing them).
  void learn_size_rule(const Security& security, const tws::ContractDetails& details);
  // The security's rule itself, for a reader that resolves it once (the tick path).
  const std::atomic<bool>& size_rule(const Security& security) const;

  // ---- handlers (callback thread) ----
  void on_details(int reqId, const tws::ContractDetails& details);
  void on_details_end(int reqId);
  // TWS refused contract-details request `reqId`: when it is a current one, `record`
  // keeps the refusal and the wait is woken. False: not a contract-details request of ours.
  template <class Record>
  bool on_refusal(long reqId, Record record) {
    const auto security = ib_contractdetails_reqid.find_security(reqId);
    if (!security) return false;
    record();
    ib_contractdetails_done.at(*security).set();
    return true;
  }

  // The four mapped fields of a security, as answers are matched by them.
  struct MatchKey {
    std::string symbol, sec_type, exchange, currency;
  };

 private:
  BrokerLink& gw_;
  SecurityTable<velkor_trader::Event> ib_contractdetails_done;
  SecurityTable<std::optional<tws::ContractDetails>> ib_contractdetails;  // under mutex_
  RequestBook ib_contractdetails_reqid;
  // Whether each security's sizes are fractions (fractional_sizes in contract_mapping.h).
  SecurityTable<std::atomic<bool>> ib_fractional_sizes;
  mutable std::mutex mutex_;

  // ---- callback thread only ----
  // The mapped fields of each security, in table order, worked out on the first answer
  // (the mapping rules are pure). Empty: the security has no mapping (its rules fail),
  // so no answer can match it.
  std::vector<std::optional<MatchKey>> match_keys;
  bool match_keys_ready = false;
};

}  // namespace brokerlink
