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
  // The US farms first, then those of the other instruments in the universe's order.
  std::vector<std::string> market{"usfarm"}, hmds{"ushmds"};
  for (const auto& i : universe) {
    const auto [m, h] = farms_of(i);
    add_once(market, m);
    add_once(hmds, h);
  }
  // Connected (OK) or, in the realism mode, the farms but the US ones waiting until data is
  // asked for.
  const auto notice = [realism](std::size_t n, int ok, int inactive, const std::string& kind,
                                const std::string& name) {
    if (n == 0 || !realism) return FarmNotice{ok, kind + " farm connection is OK:" + name};
    return FarmNotice{
        inactive,
        kind + " farm connection is inactive but should be available upon demand." + name};
  };
  std::vector<FarmNotice> out;
  for (std::size_t n = 0; n < market.size(); ++n)
    out.push_back(notice(n, 2104, 2108, "Market data", market[n]));
  for (std::size_t n = 0; n < hmds.size(); ++n)
    out.push_back(notice(n, 2106, 2107, "HMDS data", hmds[n]));
  out.push_back({2158, "Sec-def data farm connection is OK:secdefnj"});
  return out;
}

}  // namespace twssim
