// The comparison itself: read the backtest and live result tables of one day, derive and join
// them, then build the five charts in order (portfolio; close and volume of each security)
// and hand each to the sink before building the next. Every input is read and checked
// before the first chart: bad input draws no chart at all, so earlier saved charts stay.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "plugins/analysis/onmarket/chart_sinks.h"

namespace onmarket {

inline constexpr std::string_view kDate = "2022-04-21";
inline constexpr std::array<std::size_t, 2> kSecurityIndices = {0, 1};
inline constexpr double kQty = 2;  // factor on the backtest's portfolio change only

std::filesystem::path backtest_table_path(const std::filesystem::path& results_path,
                                          std::string_view date);
std::filesystem::path live_table_path(const std::filesystem::path& results_path,
                                      std::string_view date);

// Warnings (times that repeat, so pair up more than once) go to `warnings`, one line each.
void compare(const std::filesystem::path& results_path, std::string_view date, ChartSink& sink,
             std::ostream& warnings);

// The warning line for repeated common times, empty when none repeats.
std::string repeated_times_warning(const JoinedTable& df);

}  // namespace onmarket
