// The scripted clocks of the closed-market and history tests (a Sunday after New Year's
// Day, Christmas, the hour before SEHK's Monday open, its lunch break), the sessions that
// closed before them, the instruments they ask for and the model that prices them.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "sim/instrument.h"
#include "sim/price_model.h"
#include "sim/scenario.h"
#include "sim/tests/contracts.h"

namespace twssim::testing {

inline constexpr std::int64_t kSunday = 1'798'948'800;                // 2027-01-03 12:00 Hong Kong
inline constexpr std::int64_t kChristmas = 1'798'218'000;             // 2026-12-25 12:00 New York
inline constexpr std::int64_t kBeforeHkOpen = 1'799'022'600;          // 2027-01-04 08:30 Hong Kong
inline constexpr std::int64_t kHkLunch = 1'797'912'600;               // 2026-12-22 12:10 Hong Kong
inline constexpr std::int64_t kHkNewYearsEve = 1'798'704'000;         // 2026-12-31 16:00 Hong Kong
inline constexpr std::int64_t kUsNewYearsEve = 1'798'765'200;         // 2026-12-31 20:00 New York
inline constexpr std::int64_t kUsNewYearsEveRegular = 1'798'750'800;  // 16:00 New York
inline constexpr std::int64_t kFxNewYearsEve = 1'798'779'600;         // 2027-01-01 00:00 New York
inline constexpr std::int64_t kChristmasEve = 1'798'160'400;          // 2026-12-24 20:00 New York
inline constexpr std::int64_t kHkNoon = 1'797'912'000;                // 2026-12-22 12:00 Hong Kong

// The model the simulator prices a built-in instrument with, for the default seed (the
// model keeps a pointer to its instrument, so the universe lives on).
inline PriceModel model_of(std::int64_t con_id) {
  static const auto universe = builtin_universe();
  for (const auto& i : universe)
    if (i.con_id == con_id) return PriceModel(Scenario{}.seed, i);
  throw std::invalid_argument("no instrument " + std::to_string(con_id));
}

}  // namespace twssim::testing
