// Market scanner messages: a subscription and its cancel, and the rows of a scan TWS sends
// back (each a contract with its rank), ended by the message itself.
#pragma once

#include <string>
#include <vector>

#include "tws/protocol/server_versions.h"
#include "tws/records/common.h"
#include "tws/records/contract.h"
#include "tws/records/scanner.h"

namespace tws::fields {

struct ReqScannerSubscription {
  int version = 4;  // sent only to servers before the generic filter options
  TickerId reqId = 0;
  ScannerSubscription subscription;
  TagValueList filterOptions;
  TagValueList options;
};
template <class F>
void req_scanner_subscription_fields(F& f, ReqScannerSubscription& m, int server_version) {
  ScannerSubscription& s = m.subscription;
  if (server_version < MIN_SERVER_VER_SCANNER_GENERIC_OPTS) f(m.version);
  f(m.reqId);
  f.max(s.numberOfRows);
  f(s.instrument);
  f(s.locationCode);
  f(s.scanCode);
  f.max(s.abovePrice);
  f.max(s.belowPrice);
  f.max(s.aboveVolume);
  f.max(s.marketCapAbove);
  f.max(s.marketCapBelow);
  f(s.moodyRatingAbove);
  f(s.moodyRatingBelow);
  f(s.spRatingAbove);
  f(s.spRatingBelow);
  f(s.maturityDateAbove);
  f(s.maturityDateBelow);
  f.max(s.couponRateAbove);
  f.max(s.couponRateBelow);
  f(s.excludeConvertible);
  f.max(s.averageOptionVolumeAbove);
  f(s.scannerSettingPairs);
  f(s.stockTypeFilter);
  if (server_version >= MIN_SERVER_VER_SCANNER_GENERIC_OPTS) f.tag_values(m.filterOptions);
  f.tag_values(m.options);
}

// One row of a scan: its rank and the contract, with the details TWS fills in.
struct ScannerDataItem {
  int rank = 0;
  ContractDetails details;
  std::string distance, benchmark, projection, legsStr;
};
struct ScannerData {
  int version = 3;
  TickerId reqId = 0;
  std::vector<ScannerDataItem> items;
};
template <class F>
void scanner_data_fields(F& f, ScannerData& m, int /*server_version*/) {
  f(m.version);
  f(m.reqId);
  f.list(m.items, [&](ScannerDataItem& item) {
    Contract& c = item.details.contract;
    f(item.rank);
    if (m.version >= 3) f(c.conId);
    f(c.symbol);
    f(c.secType);
    f(c.lastTradeDateOrContractMonth);
    f(c.strike);
    f(c.right);
    f(c.exchange);
    f(c.currency);
    f(c.localSymbol);
    f(item.details.marketName);
    f(c.tradingClass);
    f(item.distance);
    f(item.benchmark);
    f(item.projection);
    if (m.version >= 2) f(item.legsStr);
  });
}

}  // namespace tws::fields
