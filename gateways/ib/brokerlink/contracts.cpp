// Contract details: the requests, their answers matched to securities by the mapping
// rules, and the cache files that spare the requests on the next start. The callbacks only
// store what TWS sent and set the security's done event; the subscription pass waits on it.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "gateways/ib/brokerlink/contracts.h"

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/contract_cache.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/ib_api.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

namespace {

// The four mapped fields; empty when the security has no mapping (its rules fail).
std::optional<Contracts::MatchKey> match_key(const Security& security) {
  try {
    return Contracts::MatchKey{get_ib_symbol(security), get_ib_security_type(security),
                               get_ib_exchange(security), get_ib_currency(security)};
  } catch (const velkor_trader::ValueError&) {
    return std::nullopt;
  }
}

// Whether TWS's record describes the security: the four mapped fields agree and, for a
// dated future, the expiry. TWS answers a future asked for by its month ("202703") with
// the last trade date ("20270319") and keeps the month in contractMonth; either agrees.
bool describes(const Contracts::MatchKey& key, const Security& security,
               const tws::ContractDetails& details) {
  const tws::Contract& c = details.contract;
  if (key.symbol != c.symbol || key.sec_type != c.secType || key.exchange != c.exchange ||
      key.currency != c.currency) {
    return false;
  }
  return security.kind != velkor_trader::SecurityKind::Futures || security.expiry_date.empty() ||
         c.lastTradeDateOrContractMonth == security.expiry_date ||
         details.contractMonth == security.expiry_date;
}

// The expiry a security's cache file is named by: a dated future's, else none.
std::string cache_expiry(const Security& security) {
  return security.kind == velkor_trader::SecurityKind::Futures ? security.expiry_date
                                                               : std::string();
}

// A cached record to use for the security: its own file, or for a dated future the file
// of its code alone that caches of earlier versions wrote for every expiry. A record there
// that does not describe this security is fetched again rather than taken for it.
std::optional<tws::ContractDetails> cached_details(const BrokerLink& gw, const Security& security) {
  const std::string expiry = cache_expiry(security);
  std::optional<tws::ContractDetails> cached;
  if (!expiry.empty()) cached = load_contract_details(gw.setup().cache_dir, security.code, expiry);
  if (!cached) cached = load_contract_details(gw.setup().cache_dir, security.code);
  if (!cached) return cached;
  const auto key = match_key(security);
  if (!key || describes(*key, security, *cached)) return cached;
  gw.say(fmt("Cached contract details of ", security.code, " are those of ",
             cached->contract.localSymbol, " (conId ", cached->contract.conId, "), not of ",
             security, "; fetching them again"));
  return std::nullopt;
}

}  // namespace

Contracts::Contracts(BrokerLink& gateway, const std::vector<Security>& securities)
    : gw_(gateway),
      ib_contractdetails_done(securities),
      ib_contractdetails(securities),
      ib_contractdetails_reqid(securities),
      ib_fractional_sizes(securities) {
  for (std::size_t i = 0; i < ib_fractional_sizes.size(); ++i) {
    ib_fractional_sizes.value(i).store(fractional_sizes(ib_fractional_sizes.keys()[i], nullptr));
  }
}

long Contracts::req_contract_details(const tws::Contract& ib_contract, const Security& security) {
  const long reqId = gw_.gen_valid_id();
  ib_contractdetails_reqid.assign(reqId, security);
  gw_.api->reqContractDetails(static_cast<int>(reqId), ib_contract);
  return reqId;
}

std::optional<long> Contracts::request_id(const Security& security) const {
  return ib_contractdetails_reqid.at(security);
}

std::optional<Security> Contracts::get_security_from_ib_contractdetails_reqid(long reqId) const {
  return ib_contractdetails_reqid.find_security(reqId);
}

velkor_trader::Event& Contracts::done(const Security& security) {
  return ib_contractdetails_done.at(security);
}

std::optional<tws::ContractDetails> Contracts::stored(const Security& security) const {
  std::lock_guard lock(mutex_);
  return ib_contractdetails.at(security);
}

bool Contracts::has(const Security& security) const {
  std::lock_guard lock(mutex_);
  return ib_contractdetails.at(security).has_value();
}

tws::Contract Contracts::contract_of(const Security& security) const {
  std::lock_guard lock(mutex_);
  const auto* details = ib_contractdetails.find(security);
  if (details == nullptr || !*details) {
    throw velkor_trader::KeyError(fmt("No contract details stored for ", security));
  }
  return (*details)->contract;
}

std::optional<Security> Contracts::security_of(const tws::Contract& contract) const {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < ib_contractdetails.size(); ++i) {
    const auto& details = ib_contractdetails.value(i);
    if (!details) {
      throw velkor_trader::KeyError(
          fmt("No contract details stored for ", ib_contractdetails.keys()[i]));
    }
    if (details->contract.conId == contract.conId) return ib_contractdetails.keys()[i];
  }
  return std::nullopt;
}

bool Contracts::take_cached(const Security& security) {
  auto cached = cached_details(gw_, security);
  if (!cached) return false;
  std::lock_guard lock(mutex_);
  ib_contractdetails.at(security) = std::move(*cached);
  return true;
}

void Contracts::cache(const Security& security, const tws::ContractDetails& details) const {
  store_contract_details(gw_.setup().cache_dir, security.code, details, cache_expiry(security));
}

velkor_trader::Quantity Contracts::kept_size(const Security& security,
                                             const tws::Decimal& size) const {
  const auto* fractional = ib_fractional_sizes.find(security);
  return brokerlink::kept_size(size, fractional && fractional->load(std::memory_order_relaxed));
}

void Contracts::learn_size_rule(const Security& security, const tws::ContractDetails& details) {
  ib_fractional_sizes.at(security).store(fractional_sizes(security, &details));
}

const std::atomic<bool>& Contracts::size_rule(const Security& security) const {
  return ib_fractional_sizes.at(security);
}

void Contracts::on_details(int reqId, const tws::ContractDetails& details) {
  if (!ib_contractdetails_reqid.find_security(reqId)) {
    return gw_.report_unmatched_request("contractDetails", reqId);
  }
  if (!match_keys_ready) {
    for (const auto& security : ib_contractdetails.keys())
      match_keys.push_back(match_key(security));
    match_keys_ready = true;
  }
  // Matched by the mapping rules, not by the id: the first security still without a record
  // that the contract describes.
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < ib_contractdetails.size(); ++i) {
    if (ib_contractdetails.value(i)) continue;
    const auto& key = match_keys[i];
    if (key && describes(*key, ib_contractdetails.keys()[i], details)) {
      ib_contractdetails.value(i) = details;
      return;
    }
  }
  // Matches no security without a record: dropped.
}

void Contracts::on_details_end(int reqId) {
  const auto security = ib_contractdetails_reqid.find_security(reqId);
  if (!security) return gw_.report_unmatched_request("contractDetailsEnd", reqId);
  ib_contractdetails_done.at(*security).set();
}

// ---- the gateway's operations on them ----

std::optional<Security> BrokerLink::get_security(std::string_view code) const {
  for (const auto& security : securities) {
    if (security.code == code) return security;
  }
  return std::nullopt;
}

}  // namespace brokerlink
