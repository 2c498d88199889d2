// Drawing a Chart with gnuplot. gnuplot runs as a child process started without a shell;
// the script goes to its standard input. Numbers travel in an inline data block and every
// text (bar times from the CSV, labels, paths) in a single-quoted gnuplot string, the one
// form in which gnuplot expands neither backquotes nor macros.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/analysis/onmarket/chart.h"

namespace onmarket {

// Where a script draws: a PNG file, or a window the script waits on until it is closed.
struct Terminal {
  std::string name;                          // "pngcairo", "png", "qt", "wxt", "x11"
  std::optional<std::filesystem::path> png;  // set for the PNG terminals
};

// The terminals the installed gnuplot offers; nullopt when gnuplot cannot be started.
std::optional<std::vector<std::string>> gnuplot_terminals();

// The best PNG or window terminal among those offered, nullopt when there is none.
std::optional<std::string> pick_png_terminal(const std::vector<std::string>& offered);
std::optional<std::string> pick_window_terminal(const std::vector<std::string>& offered);

// A single-quoted gnuplot string. Control characters become blanks: gnuplot strings cannot
// hold line breaks, and a label is only shown.
std::string gnuplot_quote(std::string_view text);

std::string gnuplot_script(const Chart& chart, const Terminal& terminal);

// Runs gnuplot on the script and waits for it to end (for a window: until it is closed).
// Throws ChartError when gnuplot cannot start or reports an error.
void run_gnuplot(std::string_view script);

}  // namespace onmarket
