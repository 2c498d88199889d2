// Contract details: the requests, their answers matched to securities by the mapping
// rules, and the cache files that spare the requests on the next start. The callbacks only
// store what TWS sent and set the security's done event; the subscription pass waits on it.
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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
std::optional<ContractsState::MatchKey> match_key(const Security& security) {
  try {
    return ContractsState::MatchKey{get_ib_symbol(security), get_ib_security_type(security),
                                    get_ib_exchange(security), get_ib_currency(security)};
  } catch (const velkor_trader::ValueError&) {
    return std::nullopt;
  }
}

// Whether TWS's record describes the security: the four mapped fields agree and, for a
// dated future, the expiry. TWS answers a future asked for by its month ("202703") with
// the last trade date ("20270319") and keeps the month in contractMonth; either agrees.
bool describes(const ContractsState::MatchKey& key, const Security& security,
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

void compute_match_keys(ContractsState& contracts) {
  for (const auto& security : contracts.ib_contractdetails.keys()) {
    contracts.match_keys.push_back(match_key(security));
  }
  contracts.match_keys_ready = true;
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

bool BrokerLink::take_cached_contract_details(const Security& security) {
  auto cached = cached_details(*this, security);
  if (!cached) return false;
  std::lock_guard lock(contracts.mutex);
  contracts.ib_contractdetails.at(security) = std::move(*cached);
  return true;
}

void BrokerLink::cache_contract_details(const Security& security,
                                        const tws::ContractDetails& details) const {
  store_contract_details(setup_.cache_dir, security.code, details, cache_expiry(security));
}

long BrokerLink::req_contract_details(const tws::Contract& ib_contract, const Security& security) {
  const long reqId = gen_valid_id();
  contracts.ib_contractdetails_reqid.assign(reqId, security);
  api->reqContractDetails(static_cast<int>(reqId), ib_contract);
  return reqId;
}

std::optional<Security> BrokerLink::get_security(std::string_view code) const {
  for (const auto& security : securities) {
    if (security.code == code) return security;
  }
  return std::nullopt;
}

std::optional<Security> BrokerLink::get_security_from_ib_contractdetails_reqid(long reqId) const {
  return contracts.ib_contractdetails_reqid.find_security(reqId);
}

void BrokerLink::on_contract_details(int reqId, const tws::ContractDetails& contractDetails) {
  if (!contracts.ib_contractdetails_reqid.find_security(reqId)) {
    return report_unmatched_request("contractDetails", reqId);
  }
  if (!contracts.match_keys_ready) compute_match_keys(contracts);
  // Matched by the mapping rules, not by the id: the first security still without a record
  // that the contract describes.
  std::lock_guard lock(contracts.mutex);
  for (std::size_t i = 0; i < contracts.ib_contractdetails.size(); ++i) {
    if (contracts.ib_contractdetails.value(i)) continue;
    const auto& key = contracts.match_keys[i];
    if (key && describes(*key, contracts.ib_contractdetails.keys()[i], contractDetails)) {
      contracts.ib_contractdetails.value(i) = contractDetails;
      return;
    }
  }
  // Matches no security without a record: dropped.
}

void BrokerLink::on_contract_details_end(int reqId) {
  const auto security = contracts.ib_contractdetails_reqid.find_security(reqId);
  if (!security) return report_unmatched_request("contractDetailsEnd", reqId);
  contracts.ib_contractdetails_done.at(*security).set();
}

}  // namespace brokerlink
