// The contracts subsystem's state: per security the contract details TWS resolved, the id
// of the request that asked for them, and the size rule they give. Handlers: contracts.cpp
// (requests, answers, the cache); lookups: contract_mapping.cpp; files: contract_cache.cpp.
//
// Placement takes the security's expiry into the stored contract in place while the
// callback thread matches answers and maps contracts, so ib_contractdetails is read and
// written under `mutex` only. The sizes rule is read by every size callback: atomic.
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

namespace brokerlink {

struct ContractsState {
  explicit ContractsState(const std::vector<Security>& securities)
      : ib_contractdetails_done(securities),
        ib_contractdetails(securities),
        ib_contractdetails_reqid(securities),
        ib_fractional_sizes(securities) {}

  SecurityTable<velkor_trader::Event> ib_contractdetails_done;
  SecurityTable<std::optional<tws::ContractDetails>> ib_contractdetails;  // under mutex
  RequestBook ib_contractdetails_reqid;
  // Whether each security's sizes are fractions (fractional_sizes in contract_mapping.h).
  SecurityTable<std::atomic<bool>> ib_fractional_sizes;
  mutable std::mutex mutex;

  // The stored record, copied under the lock; and whether one is stored, without a copy.
  std::optional<tws::ContractDetails> stored(const Security& security) const {
    std::lock_guard lock(mutex);
    return ib_contractdetails.at(security);
  }
  bool has(const Security& security) const {
    std::lock_guard lock(mutex);
    return ib_contractdetails.at(security).has_value();
  }

  // ---- callback thread only ----
  // The four mapped fields of each security, in table order, worked out on the first
  // answer (the mapping rules are pure). Empty: the security has no mapping (its rules
  // fail), so no answer can match it.
  struct MatchKey {
    std::string symbol, sec_type, exchange, currency;
  };
  std::vector<std::optional<MatchKey>> match_keys;
  bool match_keys_ready = false;
};

}  // namespace brokerlink
