// Drawing a Chart with gnuplot. gnuplot runs as a child process started without a shell;
// the script goes to its standard input. Numbers travel in an inline data block and every
// text (bar times from the CSV, labels, paths) in a single-quoted gnuplot string, the one
// form in which gnuplot expands neither backquotes nor macros.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/analysis/onmarket/chart.h"

namespace onmarket {

// Where a script draws: a PNG, or a window the script waits on until it is closed.
struct Terminal {
  std::string name;  // "pngcairo", "png", "qt", "wxt", "x11"
  // The file a PNG terminal writes; unset, gnuplot writes the PNG to its standard output.
  std::optional<std::filesystem::path> png;
};

bool is_png_terminal(std::string_view name);

// The terminals the installed gnuplot offers; nullopt when gnuplot cannot be started.
std::optional<std::vector<std::string>> gnuplot_terminals();

// The best PNG or window terminal among those offered, nullopt when there is none.
std::optional<std::string> pick_png_terminal(const std::vector<std::string>& offered);
std::optional<std::string> pick_window_terminal(const std::vector<std::string>& offered);

// A single-quoted gnuplot string. Control characters become blanks: gnuplot strings cannot
// hold line breaks, and a label is only shown.
std::string gnuplot_quote(std::string_view text);

std::string gnuplot_script(const Chart& chart, const Terminal& terminal);

// The indices of `values` worth drawing across `columns` pixel columns: all of them when
// there are few, else per column its first, last, lowest and highest, in index order.
std::vector<std::size_t> pixel_extremes(const std::vector<double>& values, std::size_t columns);

// A vertical axis that shows [low, high] in the band [band_low, band_high] of the plot
// height (fractions from the bottom), with round ticks across that band only.
struct AxisLayout {
  double low = 0, high = 1;
  double first_tick = 0, tick_step = 1, last_tick = 1;
};
AxisLayout fit_axis(double low, double high, double band_low, double band_high);

// The labelled ticks of the time axis, at most `max_labels`: at round clock times when the
// bar times read as such ("2022-04-21 09:30:00", "09:30"), else every so many bars. Times of
// `day` are shown without it.
struct TimeTick {
  std::size_t index;  // the bar
  std::string label;
};
std::vector<TimeTick> time_ticks(const std::vector<std::string>& x_values, std::string_view day,
                                 std::size_t max_labels);

// Runs gnuplot on the script and waits for it to end (for a window: until it is closed).
// Throws ChartError when gnuplot cannot start or reports an error.
void run_gnuplot(std::string_view script);

// Runs gnuplot on a script that writes a PNG to standard output, and returns the PNG. Throws
// ChartError when gnuplot cannot start, reports an error, or leaves the PNG cut short.
std::string render_png(std::string_view script);

}  // namespace onmarket
