// Basic names shared by every TWS record: id types, the API's unset markers and the
// tag/value pairs that option lists travel in. Stable.
#pragma once

#include <cfloat>
#include <climits>
#include <string>
#include <vector>

#include "tws/wire/decimal.h"
#include "tws/wire/tag_value.h"

namespace tws {

using TickerId = long;
using OrderId = long;
using TickType = int;

inline constexpr double UNSET_DOUBLE = DBL_MAX;
inline constexpr int UNSET_INTEGER = INT_MAX;
inline constexpr long long UNSET_LONG = LLONG_MAX;

using TagValueList = std::vector<TagValue>;

}  // namespace tws
