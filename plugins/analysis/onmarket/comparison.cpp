#include "plugins/analysis/onmarket/comparison.h"

#include "plugins/analysis/onmarket/csv_table.h"
#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/result_tables.h"

namespace onmarket {

std::filesystem::path backtest_table_path(const std::filesystem::path& results_path,
                                          std::string_view date) {
  return results_path / (std::string(date) + " Backtest") / "result.csv";
}

std::filesystem::path live_table_path(const std::filesystem::path& results_path,
                                      std::string_view date) {
  return results_path / (std::string(date) + " Live") / "result.csv";
}

void compare(const std::filesystem::path& results_path, std::string_view date, ChartSink& sink) {
  const ResultTable df_backtest =
      derive_result_table(read_csv_file(backtest_table_path(results_path, date)), kQty);
  const ResultTable df_live =
      derive_result_table(read_csv_file(live_table_path(results_path, date)), 1.0);
  const JoinedTable df = inner_join(df_live, df_backtest);
  if (df.rows.empty()) {
    throw InputError("no bar_datetime in common between " + df_live.source.string() + " and " +
                     df_backtest.source.string());
  }

  int order = 1;
  sink.show(portfolio_chart(df, order++, date));
  for (const std::size_t security_index : kSecurityIndices) {
    const PickedTable df_close = pick_security(df, ListColumn::Close, security_index);
    sink.show(security_chart(df_close, order++, date));
    const PickedTable df_volume = pick_security(df, ListColumn::Volume, security_index);
    sink.show(security_chart(df_volume, order++, date));
  }
}

}  // namespace onmarket
