// Reference data as TWS serves it: the head timestamp of an instrument's history, the market
// rule of its price increments, symbol search over the universe, option chains, SMART
// components, user info, family codes, and the lists an account without those services gets
// (news providers, soft-dollar tiers, depth exchanges: empty), and market scans. A kind the
// simulator reads but does not serve is refused with its request id and its name, so no client
// waits on it.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "sim/calendar.h"
#include "sim/scanner.h"
#include "sim/session.h"
#include "sim/smart_venues.h"
#include "sim/time_text.h"

namespace twssim {

namespace {

using tws::IN;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "20000103-14:30:00": TWS's head timestamp in UTC for formatDate 1.
std::string utc_text(std::int64_t epoch) {
  std::string t = format_tws_time(epoch, "UTC");  // "20000103 14:30:00 UTC"
  t = t.substr(0, 17);
  t[8] = '-';
  return t;
}

constexpr int kMaxSymbolSamples = 16;  // TWS answers a search with at most this many

// A scanner-parameters document of TWS's shape, listing what a scan could ask of the universe.
constexpr const char* kScannerXml =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<ScanParameterResponse>
  <InstrumentList varName="instrumentList">
    <Instrument><name>US Stocks</name><type>STK</type><filters>PRICE,VOLUME</filters></Instrument>
    <Instrument><name>Hong Kong Stocks</name><type>STOCK.HK</type><filters>PRICE,VOLUME</filters></Instrument>
  </InstrumentList>
  <LocationTree varName="locationTree">
    <Location><displayName>US Stocks</displayName><locationCode>STK.US</locationCode></Location>
    <Location><displayName>Hong Kong</displayName><locationCode>STK.HK.SEHK</locationCode></Location>
  </LocationTree>
  <ScanTypeList varName="scanTypeList">
    <ScanType><displayName>Top % Gainers</displayName><scanCode>TOP_PERC_GAIN</scanCode><instruments>STK,STOCK.HK</instruments></ScanType>
    <ScanType><displayName>Most Active</displayName><scanCode>MOST_ACTIVE</scanCode><instruments>STK,STOCK.HK</instruments></ScanType>
  </ScanTypeList>
</ScanParameterResponse>
)";

}  // namespace

void Session::managed_accounts(Request&) {
  tf::ManagedAccounts m;
  m.accountsList = core_.account.id();
  context_.to_client.send(IN::MANAGED_ACCTS, m);
}

void Session::head_timestamp(Request& q) {
  const auto& m = q.body_as<tf::ReqHeadTimestamp>();
  const Instrument* i = context_.resolve(m.contract, m.reqId);
  if (!i) return;
  if (i->sec_type == "CASH" && m.whatToShow == "TRADES") {
    context_.to_client.error(
        m.reqId, 162,
        "Historical Market Data Service error message:No head time stamp for " + i->symbol +
            "/CASH@" + i->exchange + " TRADES");
    return;
  }
  // The first session of the first day: the start of the liquid hours with useRTH.
  const std::string& zone = i->time_zone_id.empty() ? core_.scenario.time_zone : i->time_zone_id;
  const std::string& hours = m.useRTH ? i->liquid_hours : i->trading_hours;
  const std::string open = hours.size() >= 4 && hours != "24h" ? hours.substr(0, 4) : "0000";
  const std::int64_t start =
      parse_end_date_time(i->history_start + " " + open.substr(0, 2) + ":" + open.substr(2) + ":00",
                          core_.now_seconds(), zone);
  tf::HeadTimestamp h;
  h.reqId = m.reqId;
  h.headTimestamp = m.formatDate == 2 ? std::to_string(start) : utc_text(start);
  context_.to_client.send(IN::HEAD_TIMESTAMP, h);
}

// The head timestamp went out at once: there is nothing left to cancel, and TWS says nothing.
void Session::cancel_head_timestamp(Request&) {}

void Session::market_rule(Request& q) {
  const int id = q.body_as<tf::ReqMarketRule>().marketRuleId;
  // An instrument's prices lie on one grid of its minimum tick, from zero up.
  for (const auto& i : core_.universe) {
    std::stringstream ids(i.market_rule_ids);
    for (std::string rule; std::getline(ids, rule, ',');) {
      if (rule != std::to_string(id)) continue;
      tf::MarketRule r;
      r.marketRuleId = id;
      r.increments.push_back({0, i.min_tick});
      context_.to_client.send(IN::MARKET_RULE, r);
      return;
    }
  }
  context_.to_client.error(
      -1, 321,
      "Error validating request.-'reqMarketRule' : cause - unknown market rule id " +
          std::to_string(id));
}

void Session::matching_symbols(Request& q) {
  const auto& m = q.body_as<tf::ReqMatchingSymbols>();
  const std::string pattern = upper(m.pattern);
  tf::SymbolSamples out;
  out.reqId = m.reqId;
  // Symbols that start with the pattern first, then names that hold it.
  for (const bool by_symbol : {true, false}) {
    for (const auto& i : core_.universe) {
      if (pattern.empty() || static_cast<int>(out.samples.size()) >= kMaxSymbolSamples) break;
      const bool hit = by_symbol ? upper(i.symbol).rfind(pattern, 0) == 0
                                 : upper(i.symbol).rfind(pattern, 0) != 0 &&
                                       upper(i.long_name).find(pattern) != std::string::npos;
      if (!hit || i.sec_type == "OPT") continue;  // TWS lists the underlying, not its options
      tf::SymbolSample s;
      s.conId = static_cast<int>(i.con_id);
      s.symbol = i.symbol;
      s.secType = i.sec_type;
      s.primaryExchange = i.primary_exchange.empty() ? i.exchange : i.primary_exchange;
      s.currency = i.currency;
      s.description = i.long_name;
      if (std::any_of(core_.universe.begin(), core_.universe.end(),
                      [&](const Instrument& o) { return o.underlying_con_id == i.con_id; }))
        s.derivativeSecTypes.push_back("OPT");
      out.samples.push_back(std::move(s));
    }
  }
  context_.to_client.send(IN::SYMBOL_SAMPLES, out);
}

// The underlying's option chains, one message per exchange its options trade on (SMART
// first), each with every expiry and strike of its trading class, then the end. An underlying
// without options gets the end alone, as TWS ends one.
void Session::option_parameters(Request& q) {
  const auto& m = q.body_as<tf::ReqSecDefOptParams>();
  std::map<std::string, std::vector<const Instrument*>> classes;  // by trading class
  for (const auto& i : core_.universe) {
    if (i.sec_type != "OPT" || i.underlying_con_id == 0) continue;
    const bool underlying = m.underlyingConId > 0 ? i.underlying_con_id == m.underlyingConId
                                                  : upper(i.symbol) == upper(m.underlyingSymbol);
    if (underlying && m.futFopExchange.empty()) classes[i.trading_class].push_back(&i);
  }
  for (const auto& [trading_class, options] : classes) {
    tf::SecDefOptParams p;
    p.reqId = m.reqId;
    p.underlyingConId = static_cast<int>(options.front()->underlying_con_id);
    p.tradingClass = trading_class;
    p.multiplier = options.front()->multiplier;
    std::set<std::string> expiries;
    std::set<double> strikes;
    for (const Instrument* o : options) {
      expiries.insert(o->last_trade_date);
      strikes.insert(o->strike);
    }
    p.expirations.assign(expiries.begin(), expiries.end());
    p.strikes.assign(strikes.begin(), strikes.end());
    std::stringstream venues(options.front()->valid_exchanges);
    for (std::string venue; std::getline(venues, venue, ',');) {
      p.exchange = venue;
      context_.to_client.send(IN::SECURITY_DEFINITION_OPTION_PARAMETER, p);
    }
  }
  tf::ReqById end;
  end.reqId = m.reqId;
  context_.to_client.send(IN::SECURITY_DEFINITION_OPTION_PARAMETER_END, end);
}

// The venues behind the BBO exchange code the market-data streams name ("9c0001").
void Session::smart_components(Request& q) {
  const auto& m = q.body_as<tf::ReqSmartComponents>();
  tf::SmartComponents out;
  out.reqId = m.reqId;
  if (m.bboExchange == "9c0001")
    for (int bit = 0; const auto& v : kUsSmartVenues)
      out.components.push_back({bit++, v.exchange, v.letter});
  context_.to_client.send(IN::SMART_COMPONENTS, out);
}

void Session::user_info(Request& q) {
  tf::UserInfo m;
  m.reqId = q.req_id;
  context_.to_client.send(IN::USER_INFO, m);
}

// The account belongs to no family: its own code is empty.
void Session::family_codes(Request&) {
  tf::FamilyCodes m;
  m.codes.push_back({core_.account.id(), ""});
  context_.to_client.send(IN::FAMILY_CODES, m);
}

void Session::news_providers(Request&) {
  tf::NewsProviders m;
  context_.to_client.send(IN::NEWS_PROVIDERS, m);
}

void Session::soft_dollar_tiers(Request& q) {
  tf::SoftDollarTiers m;
  m.reqId = q.req_id;
  context_.to_client.send(IN::SOFT_DOLLAR_TIERS, m);
}

void Session::depth_exchanges(Request&) {
  tf::MktDepthExchanges m;
  context_.to_client.send(IN::MKT_DEPTH_EXCHANGES, m);
}

void Session::scanner_parameters(Request&) {
  tf::ScannerParameters m;
  m.xml = kScannerXml;
  context_.to_client.send(IN::SCANNER_PARAMETERS, m);
}

// A scan of the universe as it stands, sent at once: every row with its rank, then the end
// (the same message). TWS refreshes an open scan now and then; twssim sends it once and keeps
// the id until it is cancelled.
void Session::scanner_subscription(Request& q) {
  const auto& m = q.body_as<tf::ReqScannerSubscription>();
  if (market_data_.streams().scans.count(m.reqId)) {
    context_.to_client.duplicate_id(m.reqId, "bQ");
    return;
  }
  std::vector<const Instrument*> found;
  try {
    found = run_scan(core_, m.subscription, core_.now_seconds());
  } catch (const std::invalid_argument& e) {
    context_.to_client.error(
        m.reqId, 321,
        std::string("Error validating request.-'reqScannerSubscription' : cause - ") + e.what());
    return;
  }
  market_data_.streams().scans.insert(m.reqId);
  tf::ScannerData out;
  out.reqId = m.reqId;
  for (int rank = 0; const Instrument* i : found) {
    tf::ScannerDataItem row;
    row.rank = rank++;
    row.details.contract = contract_of(*i);
    row.details.marketName = i->market_name;
    out.items.push_back(std::move(row));
  }
  context_.to_client.send(IN::SCANNER_DATA, out);
}

// TWS says nothing to a cancel, of an open scan or not.
void Session::cancel_scanner_subscription(Request& q) {
  market_data_.streams().scans.erase(q.req_id);
}

// TWS changes its log level and says nothing.
void Session::server_log_level(Request&) {}

void Session::unserved(Request& q) {
  context_.to_client.error(q.req_id, 321,
                           "Error validating request.-'" + q.name + "' : cause - " + q.name +
                               " is not served by twssim");
}

}  // namespace twssim
