#include "plugins/analysis/onmarket/chart.h"

namespace onmarket {

Chart portfolio_chart(const JoinedTable& df, int order, std::string_view date) {
  Chart chart;
  chart.name = std::to_string(order) + "-portfolio";
  chart.title = std::string(date) + " live vs backtest: portfolio value change";
  chart.x_label = "bar_datetime";
  Series live{"portfolio_value_live", kLiveStyle, Axis::Primary, {}};
  Series backtest{"portfolio_value_backtest", kBacktestStyle, Axis::Primary, {}};
  for (const JoinedRow& row : df.rows) {
    chart.x_values.push_back(row.bar_datetime);
    live.values.push_back(row.portfolio_value_live);
    backtest.values.push_back(row.portfolio_value_backtest);
  }
  chart.series = {std::move(live), std::move(backtest)};
  return chart;
}

Chart security_chart(const PickedTable& picked, int order, std::string_view date) {
  const std::string column(column_name(picked.column));
  const std::string security = std::to_string(picked.security_index);
  Chart chart;
  chart.name = std::to_string(order) + "-" + column + "-" + security;
  chart.title = std::string(date) + " live vs backtest: " + column + " of security " + security;
  chart.x_label = "bar_datetime";
  Series live{picked.live_name(), kLiveStyle, Axis::Primary, {}};
  Series backtest{picked.backtest_name(), kBacktestStyle, Axis::Primary, {}};
  Series diff{picked.diff_name(), kDiffStyle, Axis::Secondary, {}};
  for (const PickedRow& row : picked.rows) {
    chart.x_values.push_back(row.bar_datetime);
    live.values.push_back(row.live);
    backtest.values.push_back(row.backtest);
    diff.values.push_back(row.diff);
  }
  chart.series = {std::move(live), std::move(backtest), std::move(diff)};
  return chart;
}

}  // namespace onmarket
