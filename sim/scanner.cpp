/*
 * Answers a market scan from the price model alone. run_scan first refuses unknown instrument
 * types, locations and codes, then walks the universe, asks scan_figures for each instrument in
 * scope, filters, sorts and cuts the list to the row limit.
 */
#include "sim/scanner.h"

#include <algorithm>
#include <string>

#include "sim/civil_date.h"

namespace twssim {

namespace {

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Whether `i` belongs to the scan's instrument type and location.
bool in_scope(const Instrument& i, const tws::ScannerSubscription& scan) {
  if (i.sec_type != "STK") return false;
  // run_scan has already refused other instrument types, so what is not "STK" here is "STOCK.HK".
  if (scan.instrument == "STK") return i.currency == "USD";
  return i.exchange == "SEHK";  // STOCK.HK
}

}  // namespace

ScanFigures scan_figures(const PriceModel& model, std::int64_t now) {
  const std::int64_t start = utc_day_start(now);
  ScanFigures f;
  f.price = model.mid_at(now);
  // The previous close is the mid just before the day starts: with start 86400 and now 100000 it
  // is read at 86399, and the volume bar below is 13601 long, since now itself is counted.
  const double close = model.mid_at(start - 1);
  // Without a positive close the change is 0, which avoids a division by zero.
  f.change = close > 0 ? f.price / close - 1 : 0;
  f.volume = model.bar(start, now - start + 1).volume;
  return f;
}

std::vector<const Instrument*> run_scan(const Core& core, const tws::ScannerSubscription& scan,
                                        std::int64_t now) {
  const bool us = scan.instrument == "STK", hk = scan.instrument == "STOCK.HK";
  if (!us && !hk) throw std::invalid_argument("unknown instrument type " + scan.instrument);
  if (!(us ? starts_with(scan.locationCode, "STK.US") : starts_with(scan.locationCode, "STK.HK")))
    throw std::invalid_argument("location " + scan.locationCode + " does not hold " +
                                scan.instrument);
  const bool by_gain = scan.scanCode == "TOP_PERC_GAIN";
  if (!by_gain && scan.scanCode != "MOST_ACTIVE")
    throw std::invalid_argument("unknown scan code " + scan.scanCode);

  struct Hit {
    const Instrument* instrument;
    double key;
  };
  std::vector<Hit> hits;
  for (const Instrument& i : core.universe) {
    if (!in_scope(i, scan)) continue;
    const ScanFigures f = scan_figures(core.model(i), now);
    // An unset bound filters nothing; a set one is strict, so a price equal to abovePrice is left
    // out.
    if (scan.abovePrice != tws::UNSET_DOUBLE && !(f.price > scan.abovePrice)) continue;
    if (scan.belowPrice != tws::UNSET_DOUBLE && !(f.price < scan.belowPrice)) continue;
    if (scan.aboveVolume != tws::UNSET_INTEGER && !(f.volume > scan.aboveVolume)) continue;
    hits.push_back({&i, by_gain ? f.change : f.volume});
  }
  // Best first; equal keys keep the universe's order, so a scan reads the same every time.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return a.key > b.key; });
  // Zero or negative rows mean the maximum: 10 gives 10, 200 gives 50, -1 gives 50.
  const int limit =
      scan.numberOfRows > 0 ? std::min(scan.numberOfRows, kMaxScanRows) : kMaxScanRows;
  std::vector<const Instrument*> out;
  for (const Hit& h : hits) {
    if (static_cast<int>(out.size()) >= limit) break;
    out.push_back(h.instrument);
  }
  return out;
}

}  // namespace twssim
