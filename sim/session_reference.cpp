// Reference data as TWS serves it: the head timestamp of an instrument's history, the market
// rule of its price increments, symbol search over the universe, option chains, SMART
// components, family codes, and the lists an account without those services gets (user
// info, news providers, soft-dollar tiers, depth exchanges: empty, session_reference.h). A kind the
// simulator reads but does not serve is refused with its request id and its name, so no client
// waits on it.
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "sim/calendar.h"
#include "sim/session_reference.h"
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

}  // namespace

void ReferenceRequests::managed_accounts(Request&) {
  tf::ManagedAccounts m;
  m.accountsList = core_.account.id();
  to_client_.send(IN::MANAGED_ACCTS, m);
}

void ReferenceRequests::head_timestamp(Request& q) {
  const auto& m = q.body_as<tf::ReqHeadTimestamp>();
  const Instrument* i = session_.resolve(m.contract, m.reqId);
  if (!i) return;
  if (i->sec_type == "CASH" && m.whatToShow == "TRADES") {
    to_client_.error(m.reqId, 162,
                     "Historical Market Data Service error message:No head time stamp for " +
                         i->symbol + "/CASH@" + i->exchange + " TRADES");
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
  to_client_.send(IN::HEAD_TIMESTAMP, h);
}

void ReferenceRequests::market_rule(Request& q) {
  const int id = q.body_as<tf::ReqMarketRule>().marketRuleId;
  // An instrument's prices lie on one grid of its minimum tick, from zero up.
  for (const auto& i : core_.universe) {
    std::stringstream ids(i.market_rule_ids);
    for (std::string rule; std::getline(ids, rule, ',');) {
      if (rule != std::to_string(id)) continue;
      tf::MarketRule r;
      r.marketRuleId = id;
      r.increments.push_back({0, i.min_tick});
      to_client_.send(IN::MARKET_RULE, r);
      return;
    }
  }
  to_client_.error(-1, 321,
                   "Error validating request.-'reqMarketRule' : cause - unknown market rule id " +
                       std::to_string(id));
}

void ReferenceRequests::matching_symbols(Request& q) {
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
  to_client_.send(IN::SYMBOL_SAMPLES, out);
}

// The underlying's option chains, one message per exchange its options trade on (SMART
// first), each with every expiry and strike of its trading class, then the end. An underlying
// without options gets the end alone, as TWS ends one.
void ReferenceRequests::option_parameters(Request& q) {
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
      to_client_.send(IN::SECURITY_DEFINITION_OPTION_PARAMETER, p);
    }
  }
  tf::ReqById end;
  end.reqId = m.reqId;
  to_client_.send(IN::SECURITY_DEFINITION_OPTION_PARAMETER_END, end);
}

// The venues behind the BBO exchange code the market-data streams name ("9c0001").
void ReferenceRequests::smart_components(Request& q) {
  const auto& m = q.body_as<tf::ReqSmartComponents>();
  tf::SmartComponents out;
  out.reqId = m.reqId;
  if (m.bboExchange == "9c0001")
    for (int bit = 0; const auto& v : kUsSmartVenues)
      out.components.push_back({bit++, v.exchange, v.letter});
  to_client_.send(IN::SMART_COMPONENTS, out);
}

// The account belongs to no family: its own code is empty.
void ReferenceRequests::family_codes(Request&) {
  tf::FamilyCodes m;
  m.codes.push_back({core_.account.id(), ""});
  to_client_.send(IN::FAMILY_CODES, m);
}

void ReferenceRequests::unserved(Request& q) {
  to_client_.error(q.req_id, 321,
                   "Error validating request.-'" + q.name + "' : cause - " + q.name +
                       " is not served by twssim");
}

}  // namespace twssim
