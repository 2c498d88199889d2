/*
 * Turns joined live and backtest tables into chart descriptions: names, titles, axis labels and
 * value series, with no drawing done here. One builder plots the change in portfolio value from
 * all joined rows; the other plots one security's closes or volumes with their difference. Both
 * copy rows in the order given, adding one x value and one value per series for each row. No state
 * is kept between calls, so either builder can run alone.
 */
#include "plugins/analysis/onmarket/chart.h"

#include "plugins/analysis/onmarket/number_text.h"

namespace onmarket {
namespace {

// These words name the curves in the legends, and the first two also in the portfolio subtitle, so
// a change here keeps both in step.
constexpr std::string_view kLiveTitle = "live";
constexpr std::string_view kBacktestTitle = "backtest";
constexpr std::string_view kDiffTitle = "difference";

std::string factor_text(double factor) {
  // The two escaped bytes are the multiplication sign in UTF-8.
  return "\xC3\x97" + format_number(factor);  // "×2"
}

}  // namespace

std::string_view time_of_day(std::string_view bar_time, std::string_view day) {
  // The separator check keeps a mere shared prefix from being cut. With day "2022-04-21",
  // "2022-04-21 09:30:00" gives "09:30:00", while a daily bar "2022-04-21" is no longer than the
  // day and comes back whole. The result is a view into `bar_time`, so that text must outlive it.
  if (!day.empty() && bar_time.size() > day.size() && bar_time.starts_with(day) &&
      (bar_time[day.size()] == ' ' || bar_time[day.size()] == 'T')) {
    return bar_time.substr(day.size() + 1);
  }
  return bar_time;
}

namespace {

// " (USD)" after a money axis's name; nothing when the tables name no currency.
std::string in_currency(std::string_view currency) {
  return currency.empty() ? std::string() : " (" + std::string(currency) + ")";
}

}  // namespace

Chart portfolio_chart(const JoinedTable& df, int order, std::string_view date) {
  Chart chart;
  chart.name = std::to_string(order) + "-portfolio";
  chart.title = std::string(date) + "  portfolio value change, live vs backtest";
  // Both curves are figures made from the tables, not the tables' own values: say how.
  const auto side = [&](std::string_view name, const std::string& first, double factor) {
    std::string text =
        std::string(name) + " since its first bar " + std::string(time_of_day(first, date));
    // A factor of exactly 1 leaves the figures unscaled, so it goes unmentioned.
    if (factor != 1) text += ", " + factor_text(factor) + " (quantity factor)";
    return text;
  };
  chart.subtitle = "change of each table's portfolio value: " +
                   side(kLiveTitle, df.live_first_bar, df.live_factor) + "; " +
                   side(kBacktestTitle, df.backtest_first_bar, df.backtest_factor);
  chart.x_label = "bar time";
  chart.y_label = "portfolio value change" + in_currency(df.currency);
  chart.day = std::string(date);
  std::string backtest_title(kBacktestTitle);
  if (df.backtest_factor != 1) backtest_title += " " + factor_text(df.backtest_factor);
  Series live{"portfolio_value_live", kLiveStyle, Axis::Primary, {}, std::string(kLiveTitle)};
  Series backtest{"portfolio_value_backtest", kBacktestStyle, Axis::Primary, {}, backtest_title};
  chart.x_values.reserve(df.rows.size());
  live.values.reserve(df.rows.size());
  backtest.values.reserve(df.rows.size());
  // Index i must mean the same bar in `x_values` and in both series, so every row appends to all
  // three.
  for (const JoinedRow& row : df.rows) {
    chart.x_values.push_back(row.bar_datetime);
    live.values.push_back(row.portfolio_value_live);
    backtest.values.push_back(row.portfolio_value_backtest);
  }
  chart.series = {std::move(live), std::move(backtest)};
  return chart;
}

Chart security_chart(const PickedTable& picked, int order, std::string_view date,
                     std::string_view security, std::string_view currency) {
  const std::string column(column_name(picked.column));
  // Any column other than Close is labelled as volume, so a new list column would need its own
  // wording here.
  const bool close = picked.column == ListColumn::Close;
  const std::string quantity = close ? "close price" : "volume";
  Chart chart;
  chart.name = std::to_string(order) + "-" + column + "-" + std::to_string(picked.security_index);
  chart.title =
      std::string(date) + "  " + quantity + " of " + std::string(security) + ", live vs backtest";
  chart.subtitle = "difference = live - backtest, on the right-hand axis; " +
                   std::to_string(picked.rows.size()) + " bars common to both tables";
  chart.x_label = "bar time";
  // Prices are money; volumes are counts of units.
  const std::string unit = close ? in_currency(currency) : std::string(" (units traded)");
  chart.y_label = quantity + unit;
  chart.y2_label =
      (close ? "close" : "volume") + std::string(" difference (live - backtest)") + unit;
  chart.day = std::string(date);
  Series live{picked.live_name(), kLiveStyle, Axis::Primary, {}, std::string(kLiveTitle)};
  Series backtest{
      picked.backtest_name(), kBacktestStyle, Axis::Primary, {}, std::string(kBacktestTitle)};
  // The difference gets the secondary axis because it is usually tiny beside the prices, and would
  // look flat on their scale.
  Series diff{picked.diff_name(), kDiffStyle, Axis::Secondary, {}, std::string(kDiffTitle)};
  for (Series* series : {&live, &backtest, &diff}) series->values.reserve(picked.rows.size());
  chart.x_values.reserve(picked.rows.size());
  for (const PickedRow& row : picked.rows) {
    chart.x_values.push_back(row.bar_datetime);
    live.values.push_back(row.live);
    backtest.values.push_back(row.backtest);
    // The difference is taken from the row, not computed here; the subtitle and axis label rely on
    // it being live minus backtest.
    diff.values.push_back(row.diff);
  }
  chart.series = {std::move(live), std::move(backtest), std::move(diff)};
  return chart;
}

}  // namespace onmarket
