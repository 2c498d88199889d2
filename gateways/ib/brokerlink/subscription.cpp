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

// The kinds of request the gateway waits on an answer for.
enum RequestKind : unsigned {
  kContractDetails = 1,
  kMarketData = 2,
  kHistoricalBars = 4,
  kRealtimeBars = 8,
  kAnyRequest = 15,
};

// TWS's error codes that end a request of the given kinds at TWS: nothing more comes for
// it, so a wait for its answer would only sit out its time. Reports that leave the request
// alive are not here and end no wait: 10167 (delayed data is shown instead), 10091 (part
// of the data needs a subscription, the rest streams), the 21xx farm and connection notices.
struct EndingError {
  int code;
  unsigned kinds;
};
constexpr EndingError kEndingErrors[] = {
    {162, kHistoricalBars},                                  // historical data service error
    {200, kAnyRequest},                                      // no security definition found
    {321, kAnyRequest},                                      // error validating request
    {322, kAnyRequest},                                      // error processing request
    {354, kMarketData | kRealtimeBars},                      // market data not subscribed
    {366, kHistoricalBars},                                  // no historical data query found
    {420, kRealtimeBars},                                    // invalid real-time query
    {10089, kMarketData | kRealtimeBars},                    // needs an API data subscription
    {10090, kMarketData},                                    // part not subscribed, no delayed data
    {10168, kMarketData},                                    // not subscribed, delayed not enabled
    {10186, kMarketData},                                    // not subscribed, delayed unavailable
    {10197, kMarketData | kHistoricalBars | kRealtimeBars},  // competing live session
    {10225, kMarketData | kRealtimeBars},                    // bust event: subscription ended
};

unsigned ending_kinds(int errorCode) {
  for (const auto& e : kEndingErrors) {
    if (e.code == errorCode) return e.kinds;
  }
  return 0;
}

std::optional<tws::ContractDetails> stored_details(const BrokerLink& gw, const Security& security) {
  std::lock_guard lock(gw.contracts_mutex);
  return gw.ib_contractdetails.at(security);
}

// Whether a record is stored, without copying it.
bool has_details(const BrokerLink& gw, const Security& security) {
  std::lock_guard lock(gw.contracts_mutex);
  return gw.ib_contractdetails.at(security).has_value();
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

// The expiry a security's cache file is named by: a dated future's, else none.
std::string cache_expiry(const Security& security) {
  return security.kind == velkor_trader::SecurityKind::Futures ? security.expiry_date
                                                               : std::string();
}

// A cached record to use for the security: its own file, or for a dated future the file
// of its code alone that caches of earlier versions wrote for every expiry. A record there
// that does not describe this security is fetched again rather than taken for it.
std::optional<tws::ContractDetails> cached_details(BrokerLink& gw, const Security& security) {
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
        const auto ended =
            wait_answer(done, reqId, timeouts().ib_wait, fmt("contract details of ", code));
        if (ended.refusal) {
          throw velkor_trader::TimeoutError(
              fmt("TWS refused contract details: ", code, " ", refusal_text(*ended.refusal)));
        }
        if (!ended.answered) {
          throw velkor_trader::TimeoutError(fmt("Timed out waiting for contract details: ", code));
        }
        say(fmt("[", reqId, "]Obtained contract for ", code));
        if (auto details = stored_details(*this, security)) {
          store_contract_details(setup().cache_dir, code, *details, cache_expiry(security));
        }
      }
    }
    if (!has_details(*this, security)) {
      throw velkor_trader::ConnectionError(
          "Connection to IB server is probably blocked temporally due to requesting contract "
          "details too frequently.");
    }
    // Sizes of every stream below are kept by the details' rule (fractions for a coin).
    learn_size_rule(security, *stored_details(*this, security));
    // From here every request carries the contract TWS resolved, not the generated one.
    const tws::Contract ib_contract = get_ib_contract_from_security(security);

    auto& quotes_done = ib_quotes_done.at(security);
    quotes_done.clear();
    long reqId = req_market_data(ib_contract, security);
    auto answer = wait_answer(quotes_done, reqId, timeouts().ib_wait, fmt("market data of ", code));
    if (answer.answered) {
      say(fmt("[", reqId, "]Subscribed market data for ", code));
    } else if (answer.refusal) {
      say(fmt("[", reqId, "]WARNING: TWS refused market data for ", code, " ",
              refusal_text(*answer.refusal)));
    } else {
      say(fmt("[", reqId, "]WARNING: Timed out waiting for market data for ", code,
              " (market closed or no subscription?)"));
    }

    auto& hist_done = ib_hist_bars_done.at(bar_interval, security);
    hist_done.clear();
    reqId =
        req_hist_bars(ib_contract, security, bar_interval, static_cast<int>(num_of_min_bar), false);
    answer = wait_answer(hist_done, reqId, timeouts().ib_wait, fmt("historical bars of ", code));
    if (answer.answered) {
      say(fmt("[", reqId, "]Subscribed hist bars for ", code));
    } else if (answer.refusal) {
      say(fmt("[", reqId, "]WARNING: TWS refused hist bars for ", code, " ",
              refusal_text(*answer.refusal)));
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
    answer = wait_answer(realtime_done, reqId, timeouts().ib_wait, fmt("realtime bars of ", code));
    if (answer.answered) {
      say(fmt("[", reqId, "]Subscribed realtime bars for ", code));
    } else if (answer.refusal) {
      say(fmt("[", reqId, "]WARNING: TWS refused realtime bars for ", code, " ",
              refusal_text(*answer.refusal)));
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

void BrokerLink::on_request_error(int reqId, int errorCode, const std::string& errorString) {
  const unsigned kinds = ending_kinds(errorCode);
  if (kinds == 0) return;
  // Only a request still current for its entry: a refusal of one that was replaced must
  // not end the wait of its successor. The refusal is recorded before the event is set,
  // so the woken wait finds it.
  const auto record = [&] {
    std::lock_guard lock(refusals_mutex);
    refusals.insert_or_assign(reqId, Refusal{errorCode, errorString});
  };
  if (kinds & kContractDetails) {
    if (const auto security = contractdetails_requests.find_security(reqId)) {
      record();
      ib_contractdetails_done.at(*security).set();
      return;
    }
  }
  if (kinds & kMarketData) {
    std::optional<std::size_t> pos;
    {
      auto& md = *market_data;
      std::lock_guard lock(md.mutex);
      if (const auto it = md.quote_routes.find(reqId); it != md.quote_routes.end()) {
        pos = it->second;
      }
    }
    if (pos) {
      record();
      ib_quotes_done.value(*pos).set();
      return;
    }
  }
  std::lock_guard lock(bars_mutex);
  if (kinds & kHistoricalBars) {
    if (const auto entry = hist_bars_requests.find(reqId)) {
      record();
      // Ended at TWS: no longer open, so nothing cancels it later.
      ib_hist_bars_done.at(entry->label, entry->security).set();
      return;
    }
  }
  if (kinds & kRealtimeBars) {
    if (const auto entry = bars_requests.find(reqId)) {
      record();
      ib_bars_req_done.at(entry->label, entry->security).set();
    }
  }
}

std::optional<Refusal> BrokerLink::refusal_of(long reqId) const {
  std::lock_guard lock(refusals_mutex);
  const auto it = refusals.find(reqId);
  if (it == refusals.end()) return std::nullopt;
  return it->second;
}

}  // namespace brokerlink
