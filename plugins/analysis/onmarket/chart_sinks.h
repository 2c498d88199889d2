// Where finished charts go, one at a time, in the order the comparison builds them: to a
// window that is waited on until the user closes it, or to PNG files with the plotted data
// beside them as CSV.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>

#include "plugins/analysis/onmarket/chart.h"

namespace onmarket {

class ChartSink {
 public:
  virtual ~ChartSink() = default;
  // Returns once the chart is done with; the next one is built only then.
  virtual void show(const Chart& chart) = 0;
};

class WindowSink : public ChartSink {
 public:
  explicit WindowSink(std::string terminal) : terminal_(std::move(terminal)) {}
  void show(const Chart& chart) override;

 private:
  std::string terminal_;
};

// Writes "<name>.png" and "<name>.csv" into the folder, which must exist.
class SaveSink : public ChartSink {
 public:
  SaveSink(std::filesystem::path folder, std::string png_terminal, std::ostream& out)
      : folder_(std::move(folder)), terminal_(std::move(png_terminal)), out_(out) {}
  void show(const Chart& chart) override;

 private:
  std::filesystem::path folder_;
  std::string terminal_;
  std::ostream& out_;
};

// The chart's horizontal axis and series as a CSV table headed by the column names.
std::string chart_csv(const Chart& chart);

}  // namespace onmarket
