// Reference-data messages: head timestamps, market rules, matching symbols, option
// parameters, SMART components, user info, family codes, news providers, soft-dollar tiers,
// depth exchanges and scanner parameters, each request and its answer.
#pragma once

#include <string>
#include <vector>

#include "tws/fields/contract.h"
#include "tws/protocol/server_versions.h"
#include "tws/records/contract.h"

namespace tws::fields {

// A request of its id alone (reqUserInfo, reqSoftDollarTiers, cancelHeadTimestamp).
struct ReqById {
  TickerId reqId = 0;
};
// The type of f sets the direction: with a Writer the call sends reqId, with a Reader the same
// call fills it, which is why m is taken by non-const reference. The version is unused but stays
// in the signature, because walk() calls each list with the same three arguments.
template <class F>
void req_by_id_fields(F& f, ReqById& m, int /*server_version*/) {
  f(m.reqId);
}

// A request without fields (reqFamilyCodes, reqNewsProviders, reqMktDepthExchanges).
struct NoFields {};
// Visits nothing, so the body is empty in both directions. NoFields exists to give walk() a type
// to select this list by.
template <class F>
void no_fields(F&, NoFields&, int /*server_version*/) {}

struct ReqHeadTimestamp {
  TickerId reqId = 0;
  Contract contract;
  int useRTH = 0;
  std::string whatToShow;
  int formatDate = 1;
};
template <class F>
void req_head_timestamp_fields(F& f, ReqHeadTimestamp& m, int /*server_version*/) {
  f(m.reqId);
  contract_request_fields(f, m.contract);
  // Fields are known by position alone, so this one has to stay between the shared contract list
  // and useRTH. Moving it on one side would make the peer read it as another field.
  f(m.contract.includeExpired);
  f(m.useRTH);
  f(m.whatToShow);
  f(m.formatDate);
}

struct HeadTimestamp {
  TickerId reqId = 0;
  // Kept as the text received; nothing here parses it.
  std::string headTimestamp;
};
template <class F>
void head_timestamp_fields(F& f, HeadTimestamp& m, int /*server_version*/) {
  f(m.reqId);
  f(m.headTimestamp);
}

struct ReqMarketRule {
  int marketRuleId = 0;
};
template <class F>
void req_market_rule_fields(F& f, ReqMarketRule& m, int /*server_version*/) {
  f(m.marketRuleId);
}

// One price band of a rule: the increment holds from lowEdge up to the lowEdge of the next band.
struct PriceIncrement {
  double lowEdge = 0;
  double increment = 0;
};
struct MarketRule {
  int marketRuleId = 0;
  std::vector<PriceIncrement> increments;
};
template <class F>
void market_rule_fields(F& f, MarketRule& m, int /*server_version*/) {
  f(m.marketRuleId);
  // The count comes first, then two fields per band. A rule with two bands therefore takes six
  // fields: the id, the count 2, and two pairs of lowEdge and increment.
  f.list(m.increments, [&](PriceIncrement& p) {
    f(p.lowEdge);
    f(p.increment);
  });
}

struct ReqMatchingSymbols {
  TickerId reqId = 0;
  std::string pattern;
};
template <class F>
void req_matching_symbols_fields(F& f, ReqMatchingSymbols& m, int /*server_version*/) {
  f(m.reqId);
  f(m.pattern);
}

struct SymbolSample {
  int conId = 0;
  std::string symbol, secType, primaryExchange, currency;
  std::vector<std::string> derivativeSecTypes;
  // Both stay empty when the server is older than MIN_SERVER_VER_BOND_ISSUERID.
  std::string description, issuerId;
};
struct SymbolSamples {
  TickerId reqId = 0;
  std::vector<SymbolSample> samples;
};
template <class F>
void symbol_samples_fields(F& f, SymbolSamples& m, int server_version) {
  f(m.reqId);
  f.list(m.samples, [&](SymbolSample& s) {
    f(s.conId);
    f(s.symbol);
    f(s.secType);
    f(s.primaryExchange);
    f(s.currency);
    // A counted list inside each sample, so samples differ in length. One with two derivative
    // types takes five fields, the count 2 and two texts, eight in all, or ten when the issuer
    // fields follow.
    f.list(s.derivativeSecTypes, [&](std::string& type) { f(type); });
    // The test runs for each sample, as the two fields repeat per row and not once at the end.
    // With the wrong version a Reader would take a description for the next sample's conId.
    if (server_version >= MIN_SERVER_VER_BOND_ISSUERID) {
      f(s.description);
      f(s.issuerId);
    }
  });
}

struct ReqSecDefOptParams {
  TickerId reqId = 0;
  std::string underlyingSymbol;
  std::string futFopExchange;
  std::string underlyingSecType;
  int underlyingConId = 0;
};
template <class F>
void req_sec_def_opt_params_fields(F& f, ReqSecDefOptParams& m, int /*server_version*/) {
  f(m.reqId);
  f(m.underlyingSymbol);
  f(m.futFopExchange);
  f(m.underlyingSecType);
  f(m.underlyingConId);
}

// One exchange and one trading class with their expirations and strikes. The two lists have
// separate counts and may differ in length, so an expiration and a strike at the same index are
// not a pair.
struct SecDefOptParams {
  TickerId reqId = 0;
  std::string exchange;
  int underlyingConId = 0;
  std::string tradingClass;
  std::string multiplier;
  std::vector<std::string> expirations;
  std::vector<double> strikes;
};
template <class F>
void sec_def_opt_params_fields(F& f, SecDefOptParams& m, int /*server_version*/) {
  f(m.reqId);
  f(m.exchange);
  f(m.underlyingConId);
  f(m.tradingClass);
  f(m.multiplier);
  f.list(m.expirations, [&](std::string& e) { f(e); });
  f.list(m.strikes, [&](double& s) { f(s); });
}

// The end of an option-parameters answer, of a request by id.
template <class F>
void sec_def_opt_params_end_fields(F& f, ReqById& m, int /*server_version*/) {
  // walk() on a ReqById goes to req_by_id_fields, so this list is reached by its own name. Both
  // visit the same single field.
  f(m.reqId);
}

struct ReqSmartComponents {
  TickerId reqId = 0;
  std::string bboExchange;
};
template <class F>
void req_smart_components_fields(F& f, ReqSmartComponents& m, int /*server_version*/) {
  f(m.reqId);
  f(m.bboExchange);
}

struct SmartComponent {
  // Read from its own field and not derived from the position in the list.
  int bitNumber = 0;
  std::string exchange;
  std::string exchangeLetter;
};
struct SmartComponents {
  TickerId reqId = 0;
  std::vector<SmartComponent> components;
};
template <class F>
void smart_components_fields(F& f, SmartComponents& m, int /*server_version*/) {
  f(m.reqId);
  f.list(m.components, [&](SmartComponent& c) {
    f(c.bitNumber);
    f(c.exchange);
    f(c.exchangeLetter);
  });
}

struct UserInfo {
  TickerId reqId = 0;
  std::string whiteBrandingId;
};
template <class F>
void user_info_fields(F& f, UserInfo& m, int /*server_version*/) {
  f(m.reqId);
  f(m.whiteBrandingId);
}

struct FamilyCode {
  std::string accountID;
  std::string familyCode;
};
// The answer carries no request id, just as its request has no fields, so a receiver cannot tell
// from the message which request it answers.
struct FamilyCodes {
  std::vector<FamilyCode> codes;
};
template <class F>
void family_codes_fields(F& f, FamilyCodes& m, int /*server_version*/) {
  // With no codes the body is the single count 0, and a Reader then leaves the vector empty.
  f.list(m.codes, [&](FamilyCode& c) {
    f(c.accountID);
    f(c.familyCode);
  });
}

struct NewsProvider {
  std::string code;
  std::string name;
};
struct NewsProviders {
  std::vector<NewsProvider> providers;
};
template <class F>
void news_providers_fields(F& f, NewsProviders& m, int /*server_version*/) {
  f.list(m.providers, [&](NewsProvider& p) {
    f(p.code);
    f(p.name);
  });
}

struct SoftDollarTier {
  std::string name, value, displayName;
};
struct SoftDollarTiers {
  TickerId reqId = 0;
  std::vector<SoftDollarTier> tiers;
};
template <class F>
void soft_dollar_tiers_fields(F& f, SoftDollarTiers& m, int /*server_version*/) {
  f(m.reqId);
  f.list(m.tiers, [&](SoftDollarTier& t) {
    f(t.name);
    f(t.value);
    f(t.displayName);
  });
}

struct DepthExchange {
  std::string exchange, secType, listingExchange, serviceDataType;
  int aggGroup = 0;
};
struct MktDepthExchanges {
  std::vector<DepthExchange> exchanges;
};
template <class F>
void mkt_depth_exchanges_fields(F& f, MktDepthExchanges& m, int /*server_version*/) {
  f.list(m.exchanges, [&](DepthExchange& e) {
    f(e.exchange);
    f(e.secType);
    f(e.listingExchange);
    f(e.serviceDataType);
    f(e.aggGroup);
  });
}

// The answer has a version but no request id, and the whole XML document travels as one text
// field.
struct ScannerParameters {
  int version = 1;
  std::string xml;
};
template <class F>
void scanner_parameters_fields(F& f, ScannerParameters& m, int /*server_version*/) {
  f(m.version);
  f(m.xml);
}

}  // namespace tws::fields
