// What one comparison chart shows, independent of how it is drawn: the bar times along the
// horizontal axis and labelled series, each with its colour, opacity and vertical axis.
// Live is red, backtest green, and a difference orange on the second axis, in every chart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugins/analysis/onmarket/result_tables.h"

namespace onmarket {

enum class Axis { Primary, Secondary };

struct SeriesStyle {
  std::string_view colour;  // "#RRGGBB"
  double opacity;
};

inline constexpr SeriesStyle kLiveStyle{"#FF0000", 0.9};
inline constexpr SeriesStyle kBacktestStyle{"#008000", 0.8};
inline constexpr SeriesStyle kDiffStyle{"#FFA500", 1.0};
inline constexpr int kLabelRotationDegrees = 60;

struct Series {
  std::string label;  // the column name; heads the series in the CSV
  SeriesStyle style;
  Axis axis = Axis::Primary;
  std::vector<double> values;
  std::string title;  // what the chart's key calls it: "live", "backtest", "difference"
};

struct Chart {
  std::string name;                       // file stem when saved: "1-portfolio", "2-close-0", ...
  std::string title;                      // window and chart title, with the day
  std::string subtitle;                   // how the plotted figures were made
  std::string x_column = "bar_datetime";  // heads the times in the CSV
  std::string x_label, y_label, y2_label;
  std::string day;                    // the title's day; time labels of that day show only the time
  std::vector<std::string> x_values;  // bar_datetime texts
  std::vector<Series> series;
};

Chart portfolio_chart(const JoinedTable& df, int order, std::string_view date);

// The close or volume chart of one security; the column comes from the picked table, the
// name from the tables' codes (or "security N"), the price axes' currency from the tables'
// currency column (none named when empty). Volumes are in units traded.
Chart security_chart(const PickedTable& picked, int order, std::string_view date,
                     std::string_view security, std::string_view currency = {});

// A bar time without its day when it starts with `day` ("2022-04-21 09:30:00" -> "09:30:00").
std::string_view time_of_day(std::string_view bar_time, std::string_view day);

}  // namespace onmarket
