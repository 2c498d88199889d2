/*
 * Delivers a finished chart either to a gnuplot window or to a PNG and CSV pair. Both sinks turn
 * the chart into a gnuplot script for their terminal; SaveSink also takes the plotted numbers from
 * chart_csv.
 */
#include "plugins/analysis/onmarket/chart_sinks.h"

#include "plugins/analysis/onmarket/gnuplot.h"
#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/number_text.h"
#include "plugins/analysis/onmarket/replacing_file.h"

namespace onmarket {
namespace {

std::string csv_cell(std::string_view text) {
  // Only cells with a comma, quote or line break are quoted, with inner quotes doubled: a"b
  // becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string chart_csv(const Chart& chart) {
  std::string text = csv_cell(chart.x_column);
  for (const Series& series : chart.series) text += "," + csv_cell(series.label);
  text += "\n";
  for (std::size_t i = 0; i < chart.x_values.size(); ++i) {
    text += csv_cell(chart.x_values[i]);
    // at() throws when a series has fewer values than there are times. In SaveSink::show that
    // happens while the CSV text is built, before either file is committed.
    for (const Series& series : chart.series) text += "," + format_number(series.values.at(i));
    text += "\n";
  }
  return text;
}

void WindowSink::show(const Chart& chart) {
  run_gnuplot(gnuplot_script(chart, Terminal{terminal_, std::nullopt}));
}

void SaveSink::show(const Chart& chart) {
  const std::filesystem::path csv = folder_ / (chart.name + ".csv");
  const std::filesystem::path png = folder_ / (chart.name + ".png");
  // Both are whole in their temporary files before either takes its name, the chart first,
  // and the line says so only once both have.
  const std::string image = render_png(gnuplot_script(chart, Terminal{terminal_, std::nullopt}));
  ReplacingFile png_file(png, image);
  ReplacingFile csv_file(csv, chart_csv(chart));
  png_file.commit();
  csv_file.commit();
  out_ << "Saved " << png.string() << " and " << csv.filename().string() << "\n" << std::flush;
}

}  // namespace onmarket
