// Subscription pass, unsubscription, contract details and their cache. The pass runs on
// the constructing thread, security after security, each step waiting for its own event;
// the callbacks here only store what TWS sent and set those events.
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "gateways/ib/brokerlink/brokerlink.h"
#include "gateways/ib/brokerlink/contract_cache.h"
#include "gateways/ib/brokerlink/contract_mapping.h"
#include "gateways/ib/brokerlink/market_data_state.h"
#include "tws/records/tick_type.h"
#include "velkor_trader/errors.h"
#include "velkor_trader/fmt.h"

namespace brokerlink {

using velkor_trader::fmt;

namespace {

// TWS ends a contract-details request it cannot resolve with this code and nothing else.
constexpr int kNoSecurityDefinition = 200;

std::optional<tws::ContractDetails> stored_details(const BrokerLink& gw, const Security& security) {
  std::lock_guard lock(gw.contracts_mutex);
  return gw.ib_contractdetails.at(security);
}

// Whether a record is stored, without copying it.
bool has_details(const BrokerLink& gw, const Security& security) {
  std::lock_guard lock(gw.contracts_mutex);
  return gw.ib_contractdetails.at(security).has_value();
}

bool refused(BrokerLink& gw, long reqId) {
  auto& md = *gw.market_data;
  std::lock_guard lock(md.mutex);
  return md.refused_contract_requests.count(reqId) != 0;
}

// The four mapped fields; empty when the security has no mapping (its rules fail).
std::optional<MarketDataState::MatchKey> match_key(const Security& security) {
  try {
    return MarketDataState::MatchKey{get_ib_symbol(security), get_ib_security_type(security),
                                     get_ib_exchange(security), get_ib_currency(security)};
  } catch (const velkor_trader::ValueError&) {
    return std::nullopt;
  }
}

// Whether TWS's record describes the security: the four mapped fields agree and, for a
// dated future, the expiry. TWS answers a future asked for by its month ("202703") with
// the last trade date ("20270319") and keeps the month in contractMonth; either agrees.
bool describes(const MarketDataState::MatchKey& key, const Security& security,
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

void compute_match_keys(BrokerLink& gw) {
  auto& md = *gw.market_data;
  for (const auto& security : gw.ib_contractdetails.keys()) {
    md.match_keys.push_back(match_key(security));
  }
  md.match_keys_ready = true;
}

// A cached record to use for the security. Files are named by code alone, so two
// securities sharing a code (futures of two expiries) share one: a record that does not
// describe this security is fetched again rather than taken for it.
std::optional<tws::ContractDetails> cached_details(BrokerLink& gw, const Security& security) {
  auto cached = load_contract_details(gw.setup().cache_dir, security.code);
  if (!cached) return cached;
  const auto key = match_key(security);
  if (!key || describes(*key, security, *cached)) return cached;
  gw.say(fmt("Cached contract details of ", security.code, " are those of ",
             cached->contract.localSymbol, " (conId ", cached->contract.conId, "), not of ",
             security, "; fetching them again"));
  return std::nullopt;
}

}  // namespace

void BrokerLink::subscribe() {
  api->reqMarketDataType(tws::MarketDataTypeEnum::REALTIME);
  std::this_thread::sleep_for(timeouts().settle);

  // Each distinct security once: a repeated one would open a second stream whose first
  // id no table keeps, so nothing could ever cancel it.
  for (const Security& security : ib_contractdetails.keys()) {
    const std::string& code = security.code;

    if (!has_details(*this, security)) {
      if (auto cached = cached_details(*this, security)) {
        std::lock_guard lock(contracts_mutex);
        ib_contractdetails.at(security) = std::move(*cached);
      } else {
        const tws::Contract request = generate_ib_contract(security);
        auto& done = ib_contractdetails_done.at(security);
        done.clear();
        const long reqId = req_contract_details(request, security);
        const bool ended = wait_event(done, timeouts().ib_wait, fmt("contract details of ", code));
        // A refusal (error 200) is final: no end follows, so the wait would only sit out
        // its time. It ends with the same error the time-out gives.
        if (!ended || refused(*this, reqId)) {
          throw velkor_trader::TimeoutError(fmt("Timed out waiting for contract details: ", code));
        }
        say(fmt("[", reqId, "]Obtained contract for ", code));
        if (auto details = stored_details(*this, security)) {
          store_contract_details(setup().cache_dir, code, *details);
        }
      }
    }
    if (!has_details(*this, security)) {
      throw velkor_trader::ConnectionError(
          "Connection to IB server is probably blocked temporally due to requesting contract "
          "details too frequently.");
    }
    // From here every request carries the contract TWS resolved, not the generated one.
    const tws::Contract ib_contract = get_ib_contract_from_security(security);

    auto& quotes_done = ib_quotes_done.at(security);
    quotes_done.clear();
    long reqId = req_market_data(ib_contract, security);
    if (wait_event(quotes_done, timeouts().ib_wait, fmt("market data of ", code))) {
      say(fmt("[", reqId, "]Subscribed market data for ", code));
    } else {
      say(fmt("[", reqId, "]WARNING: Timed out waiting for market data for ", code,
              " (market closed or no subscription?)"));
    }

    auto& hist_done = ib_hist_bars_done.at(bar_interval, security);
    hist_done.clear();
    reqId =
        req_hist_bars(ib_contract, security, bar_interval, static_cast<int>(num_of_min_bar), false);
    if (wait_event(hist_done, timeouts().ib_wait, fmt("historical bars of ", code))) {
      say(fmt("[", reqId, "]Subscribed hist bars for ", code));
    } else {
      say(fmt("[", reqId, "]WARNING: Timed out waiting for hist bars for ", code,
              " (HMDS blocked / competing session / no subscription?)"));
    }
    {
      // Whatever history arrived seeds the live sequence, complete or not.
      std::lock_guard lock(bars_mutex);
      seed_live_bars(bar_interval, security);
    }

    auto& realtime_done = ib_bars_req_done.at(bar_interval, security);
    realtime_done.clear();
    reqId = req_realtime_bars(ib_contract, security, bar_interval);
    if (wait_event(realtime_done, timeouts().ib_wait, fmt("realtime bars of ", code))) {
      say(fmt("[", reqId, "]Subscribed realtime bars for ", code));
    } else {
      say(fmt("[", reqId, "]WARNING: Timed out waiting for realtime bars for ", code,
              " (market may be closed)"));
    }
  }
}

void BrokerLink::unsubscribe() {
  for (const Security& security : ib_quotes_reqid.keys()) {
    // One market-data request serves the quote and the order book.
    if (const auto& id = ib_quotes_reqid.at(security)) api->cancelMktData(*id);

    // Each open bar request once, with the cancel of its kind: every id in ib_bars_reqid
    // is a realtime stream; a historical one is open until its end set the done event.
    std::set<long> realtime, historical;
    {
      std::lock_guard lock(bars_mutex);
      for (const auto& [label, table] : ib_bars_reqid) {
        if (const auto& id = table.at(security)) realtime.insert(*id);
      }
      for (const auto& [label, table] : ib_hist_bars_reqid) {
        const auto& id = table.at(security);
        if (id && !ib_hist_bars_done.at(label, security).is_set()) historical.insert(*id);
      }
    }
    for (long id : realtime) api->cancelRealTimeBars(id);
    for (long id : historical) api->cancelHistoricalData(id);
  }
}

long BrokerLink::req_contract_details(const tws::Contract& ib_contract, const Security& security) {
  const long reqId = gen_valid_id();
  auto& stored = ib_contractdetails_reqid.at(security);
  const auto previous = stored;
  stored = reqId;
  contractdetails_requests.assign(previous, reqId, {"", security});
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
  return contractdetails_requests.find_security(reqId);
}

void BrokerLink::on_contract_details(int reqId, const tws::ContractDetails& contractDetails) {
  if (!contractdetails_requests.find_security(reqId)) {
    return report_unmatched_request(*this, "contractDetails", reqId);
  }
  if (!market_data->match_keys_ready) compute_match_keys(*this);
  // Matched by the mapping rules, not by the id: the first security still without a record
  // that the contract describes.
  std::lock_guard lock(contracts_mutex);
  for (std::size_t i = 0; i < ib_contractdetails.size(); ++i) {
    if (ib_contractdetails.value(i)) continue;
    const auto& key = market_data->match_keys[i];
    if (key && describes(*key, ib_contractdetails.keys()[i], contractDetails)) {
      ib_contractdetails.value(i) = contractDetails;
      return;
    }
  }
  // Matches no security without a record: dropped.
}

void BrokerLink::on_contract_details_end(int reqId) {
  const auto security = contractdetails_requests.find_security(reqId);
  if (!security) return report_unmatched_request(*this, "contractDetailsEnd", reqId);
  ib_contractdetails_done.at(*security).set();
}

void BrokerLink::on_request_error(int reqId, int errorCode) {
  if (errorCode != kNoSecurityDefinition) return;
  const auto security = contractdetails_requests.find_security(reqId);
  if (!security) return;  // about another kind of request
  {
    auto& md = *market_data;
    std::lock_guard lock(md.mutex);
    md.refused_contract_requests.insert(reqId);
  }
  ib_contractdetails_done.at(*security).set();
}

}  // namespace brokerlink
