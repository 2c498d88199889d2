/*
 * Turns one day's two result tables into a sequence of charts. Each CSV is read and derived into a
 * result table, the two are joined on bar_datetime, and the join feeds the warning, the picked
 * values and the charts. Data moves one way through locals with no state kept between calls, so an
 * exception before the first show() leaves the sink untouched.
 */
#include "plugins/analysis/onmarket/comparison.h"

#include "plugins/analysis/onmarket/csv_table.h"
#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/result_tables.h"

#include <utility>
#include <vector>

namespace onmarket {

std::filesystem::path backtest_table_path(const std::filesystem::path& results_path,
                                          std::string_view date) {
  return results_path / (std::string(date) + " Backtest") / "result.csv";
}

std::filesystem::path live_table_path(const std::filesystem::path& results_path,
                                      std::string_view date) {
  return results_path / (std::string(date) + " Live") / "result.csv";
}

// With 1 repeated live time and 3 repeated backtest times the sides read "1 time in the live table
// and 3 times in the backtest table"; a side without repeats is left out.
std::string repeated_times_warning(const JoinedTable& df) {
  if (df.repeated_live_times == 0 && df.repeated_backtest_times == 0) return "";
  const auto side = [](std::size_t count, std::string_view name) {
    return std::to_string(count) + (count == 1 ? " time" : " times") + " in the " +
           std::string(name) + " table";
  };
  std::string sides;
  if (df.repeated_live_times > 0) sides = side(df.repeated_live_times, "live");
  if (df.repeated_backtest_times > 0) {
    sides += (sides.empty() ? "" : " and ") + side(df.repeated_backtest_times, "backtest");
  }
  return "warning: bar_datetime repeats for " + sides +
         "; every live row of such a time pairs with every backtest row of it, so the charts "
         "show those times more than once (" +
         std::to_string(df.rows.size()) + " joined rows)";
}

void compare(const std::filesystem::path& results_path, std::string_view date, ChartSink& sink,
             std::ostream& warnings) {
  const ResultTable df_backtest =
      derive_result_table(read_csv_file(backtest_table_path(results_path, date)), kQty);
  const ResultTable df_live =
      derive_result_table(read_csv_file(live_table_path(results_path, date)), 1.0);
  const JoinedTable df = inner_join(df_live, df_backtest);
  if (df.rows.empty()) {
    throw InputError("no bar_datetime in common between " + df_live.source.string() + " and " +
                     df_backtest.source.string());
  }

  if (const std::string warning = repeated_times_warning(df); !warning.empty()) {
    // Flushed at once because show() may hold the run until a window is closed; a buffered warning
    // could then appear only after the charts it explains.
    warnings << "onmarket: " << warning << "\n" << std::flush;
  }

  // Every cell of every chart is read before the first chart is drawn: a bad cell then stops
  // the run with the charts of an earlier run left whole, not with some of them replaced.
  std::vector<std::pair<PickedTable, PickedTable>> picked;
  for (const std::size_t security_index : kSecurityIndices) {
    picked.emplace_back(pick_security(df, ListColumn::Close, security_index),
                        pick_security(df, ListColumn::Volume, security_index));
  }
  // Numbers the charts as they are shown: 1 for the portfolio, 2 and 3 for close and volume of
  // security 0, 4 and 5 for security 1. A chart inserted between them renumbers the later ones.
  int order = 1;
  sink.show(portfolio_chart(df, order++, date));
  for (const auto& [df_close, df_volume] : picked) {
    const std::string security = security_name(df, df_close.security_index);
    sink.show(security_chart(df_close, order++, date, security, df.currency));
    sink.show(security_chart(df_volume, order++, date, security, df.currency));
  }
}

}  // namespace onmarket
