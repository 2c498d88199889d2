// onmarket at trading-day sizes: writes a live and a backtest result table of N one-second
// bars each (two securities, seeded random walks, the backtest starting a minute later), then
// runs the whole comparison into PNG and CSV files and prints where the time goes.
//
//   onmarket_bench [--keep] [ROWS...]   (default: 23400 200000; a day of one-second bars and
//                                       more); --keep leaves the tables and charts to look at
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/analysis/onmarket/chart_sinks.h"
#include "plugins/analysis/onmarket/comparison.h"
#include "plugins/analysis/onmarket/gnuplot.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string bar_time(std::time_t t) {
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return text;
}

// One side's table: bars from `start`, a second apart, with its own walk of every figure.
void write_table(const std::filesystem::path& file, std::time_t start, std::size_t rows,
                 unsigned seed) {
  std::filesystem::create_directories(file.parent_path());
  std::mt19937_64 random(seed);
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_int_distribution<int> volume(0, 5000);
  double value = 100000, close0 = 165, close1 = 280;
  std::ostringstream text;
  text << "bar_datetime,portfolio_value,action,close,volume,cash\n";
  char line[256];
  for (std::size_t i = 0; i < rows; ++i) {
    value += step(random) * 3;
    close0 += step(random) * 0.02;
    close1 += step(random) * 0.03;
    const char* action = i % 600 == 0 ? "BUY" : (i % 600 == 300 ? "SELL" : "");
    std::snprintf(line, sizeof line, "%s,%.2f,%s,\"[%.2f, %.2f]\",\"[%d, %d]\",%.2f\n",
                  bar_time(start + static_cast<std::time_t>(i)).c_str(), value, action, close0,
                  close1, volume(random), volume(random), value);
    text << line;
  }
  std::ofstream(file, std::ios::binary) << text.str();
}

// Passes each chart on and notes when it was handed over and how long drawing it took.
class TimingSink : public onmarket::ChartSink {
 public:
  explicit TimingSink(onmarket::ChartSink& inner) : inner_(inner), last_(Clock::now()) {}
  void show(const onmarket::Chart& chart) override {
    build_ms_.push_back(ms_since(last_));
    const auto start = Clock::now();
    inner_.show(chart);
    draw_ms_.push_back(ms_since(start));
    names_.push_back(chart.name);
    last_ = Clock::now();
  }
  std::vector<double> build_ms_, draw_ms_;
  std::vector<std::string> names_;

 private:
  onmarket::ChartSink& inner_;
  Clock::time_point last_;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    std::vector<std::size_t> sizes;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]) == "--keep") {
        keep = true;
      } else {
        sizes.push_back(std::stoul(argv[i]));
      }
    }
    if (sizes.empty()) sizes = {23400, 200000};

    const auto terminals = onmarket::gnuplot_terminals();
    const auto png = terminals ? onmarket::pick_png_terminal(*terminals) : std::nullopt;
    if (!png) {
      std::cerr << "onmarket_bench: needs gnuplot with a PNG terminal\n";
      return 1;
    }
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("onmarket_bench-" + std::to_string(::getpid()));
    const std::time_t open = 1650533400;  // 2022-04-21 09:30:00 UTC

    std::printf("%9s %10s %10s %10s %10s %10s %10s %10s %10s\n", "rows", "read+join", "1-port",
                "2-close0", "3-vol0", "4-close1", "5-vol1", "total", "written");
    for (const std::size_t rows : sizes) {
      const std::filesystem::path results = root / std::to_string(rows);
      write_table(onmarket::live_table_path(results, onmarket::kDate), open, rows, 1);
      write_table(onmarket::backtest_table_path(results, onmarket::kDate), open + 60, rows, 2);
      const std::filesystem::path out = results / "charts";
      std::filesystem::create_directories(out);

      std::ostringstream saved;
      onmarket::SaveSink save(out, *png, saved);
      // As the program does it: ask gnuplot for its terminals (in the total only), then compare.
      const auto start = Clock::now();
      onmarket::gnuplot_terminals();
      TimingSink timing(save);
      onmarket::compare(results, onmarket::kDate, timing, std::cerr);
      const double total = ms_since(start);

      std::uintmax_t bytes = 0;
      for (const auto& entry : std::filesystem::directory_iterator(out)) bytes += entry.file_size();
      std::printf("%9zu %8.0fms", rows, timing.build_ms_.at(0));
      for (std::size_t k = 0; k < timing.draw_ms_.size(); ++k) {
        // Reading lists for a chart is part of its time, not of the join.
        const double chart = timing.draw_ms_[k] + (k == 0 ? 0 : timing.build_ms_[k]);
        std::printf(" %8.0fms", chart);
      }
      std::printf(" %8.0fms %8.1fMB\n", total, static_cast<double>(bytes) / 1e6);
      std::fflush(stdout);
    }
    if (keep) {
      std::printf("tables and charts kept in %s\n", root.c_str());
    } else {
      std::filesystem::remove_all(root);
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "onmarket_bench: " << e.what() << "\n";
    return 1;
  }
}
