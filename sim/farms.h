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

// The US market data and HMDS farms OK (2104, 2106) and the security definition farm
// (2158); in the realism mode (`realism`) also the farms of the other instruments, each
// "inactive but should be available upon demand" (2108, 2107), as a live TWS starts.
std::vector<FarmNotice> farm_notices(const std::vector<Instrument>& universe, bool realism);

}  // namespace twssim
