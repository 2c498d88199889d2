#include "sim/farms.h"

#include <algorithm>
#include <utility>

namespace twssim {

namespace {

// (market data farm, HMDS farm) an instrument's data comes from.
std::pair<std::string, std::string> farms_of(const Instrument& i) {
  if (i.sec_type == "CASH") return {"cashfarm", "cashhmds"};
  if (i.sec_type == "FUT") return {"usfuture", "ushmds"};
  if (i.currency == "HKD") return {"hfarm", "hkhmds"};
  if (i.currency == "EUR") return {"eufarm", "euhmds"};
  return {"usfarm", "ushmds"};
}

void add_once(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

std::vector<FarmNotice> farm_notices(const std::vector<Instrument>& universe, bool realism) {
  std::vector<FarmNotice> out;
  out.push_back({2104, "Market data farm connection is OK:usfarm"});
  if (realism) {
    // The farms of the other instruments wait until data is asked for.
    std::vector<std::string> market{"usfarm"}, hmds{"ushmds"};
    for (const auto& i : universe) {
      const auto [m, h] = farms_of(i);
      add_once(market, m);
      add_once(hmds, h);
    }
    for (std::size_t n = 1; n < market.size(); ++n)
      out.push_back({2108,
                     "Market data farm connection is inactive but should be available upon "
                     "demand." +
                         market[n]});
    out.push_back({2106, "HMDS data farm connection is OK:ushmds"});
    for (std::size_t n = 1; n < hmds.size(); ++n)
      out.push_back(
          {2107,
           "HMDS data farm connection is inactive but should be available upon demand." + hmds[n]});
  } else {
    out.push_back({2106, "HMDS data farm connection is OK:ushmds"});
  }
  out.push_back({2158, "Sec-def data farm connection is OK:secdefnj"});
  return out;
}

}  // namespace twssim
