// The data farm notices TWS sends as a session starts; a market data farm and an HMDS farm
// per kind of instrument (US stocks, futures, forex, Hong Kong, Europe).
#pragma once

#include <string>
#include <vector>

#include "sim/instrument.h"

namespace twssim {

struct FarmNotice {
  int code;
  std::string text;
};

// The market data farms (2104) and HMDS farms (2106) the universe's instruments use, the US
// ones first, each OK, then the security definition farm (2158); in the realism mode
// (`realism`) the farms but the US ones are "inactive but should be available upon
// demand" (2108, 2107) instead, as a live TWS starts.
std::vector<FarmNotice> farm_notices(const std::vector<Instrument>& universe, bool realism);

}  // namespace twssim
