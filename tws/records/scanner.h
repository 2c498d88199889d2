// What a market scanner subscription asks for, under the broker's field names. Unset
// bounds hold the unset markers and go out as empty fields. Stable.
#pragma once

#include <string>

#include "tws/records/common.h"

namespace tws {

struct ScannerSubscription {
  int numberOfRows = -1;  // -1: as many as the scan gives
  std::string instrument;
  std::string locationCode;
  std::string scanCode;
  double abovePrice = UNSET_DOUBLE;
  double belowPrice = UNSET_DOUBLE;
  int aboveVolume = UNSET_INTEGER;
  double marketCapAbove = UNSET_DOUBLE;
  double marketCapBelow = UNSET_DOUBLE;
  std::string moodyRatingAbove;
  std::string moodyRatingBelow;
  std::string spRatingAbove;
  std::string spRatingBelow;
  std::string maturityDateAbove;
  std::string maturityDateBelow;
  double couponRateAbove = UNSET_DOUBLE;
  double couponRateBelow = UNSET_DOUBLE;
  bool excludeConvertible = false;
  int averageOptionVolumeAbove = UNSET_INTEGER;
  std::string scannerSettingPairs;
  std::string stockTypeFilter;
  friend bool operator==(const ScannerSubscription&, const ScannerSubscription&) = default;
};

}  // namespace tws
