// Market scans over the universe, for reqScannerSubscription: the instruments a scan's
// instrument type and location hold, filtered by price and volume, ranked by its scan code.
// The codes and types are those the scanner-parameters document lists.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sim/core.h"
#include "tws/records/scanner.h"

namespace twssim {

// TWS sends at most this many rows for a scan.
constexpr int kMaxScanRows = 50;

// The instruments of the scan at `now`, best first. A scan the document does not list (its
// instrument type, location or code) throws std::invalid_argument saying which.
std::vector<const Instrument*> run_scan(const Core& core, const tws::ScannerSubscription& scan,
                                        std::int64_t now);

// The day's figures a scan ranks by: the price now, its change from the previous day's close
// (the close of tick type 9) and the day's volume so far (tick type 8).
struct ScanFigures {
  double price = 0;
  double change = 0;  // relative: 0.01 is 1%
  double volume = 0;
};
ScanFigures scan_figures(const PriceModel& model, std::int64_t now);

}  // namespace twssim
