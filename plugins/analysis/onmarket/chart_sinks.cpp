#include "plugins/analysis/onmarket/chart_sinks.h"

#include <fstream>

#include "plugins/analysis/onmarket/gnuplot.h"
#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/number_text.h"

namespace onmarket {
namespace {

std::string csv_cell(std::string_view text) {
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
  {
    std::ofstream file(csv, std::ios::binary | std::ios::trunc);
    file << chart_csv(chart);
    file.close();
    if (!file) throw ChartError("cannot write " + csv.string());
  }
  run_gnuplot(gnuplot_script(chart, Terminal{terminal_, png}));
  std::error_code error;
  if (std::filesystem::file_size(png, error) == 0 || error) {
    throw ChartError("gnuplot wrote no chart to " + png.string());
  }
  out_ << "Saved " << png.string() << " and " << csv.filename().string() << "\n" << std::flush;
}

}  // namespace onmarket
