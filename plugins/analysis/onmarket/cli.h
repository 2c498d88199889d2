// The command line of onmarket. With no arguments it compares the fixed day's tables under
// the results folder found from the program's location and shows the charts in windows;
// options override the day and folder, or save the charts as PNG files instead.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>

namespace onmarket {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::optional<std::filesystem::path> results;
  std::string date;
  std::optional<std::filesystem::path> save;
  bool help = false;
};

// Throws UsageError for an unknown option, a missing value or a date not in YYYY-MM-DD form.
Options parse_options(std::span<const char* const> args);

std::string usage_text();

// What the program learns from its surroundings, injectable for tests.
struct Environment {
  bool has_display = false;
  std::function<std::filesystem::path()> program_file;
};

// Whether DISPLAY or WAYLAND_DISPLAY is set.
bool display_available();

// Runs the program; returns its exit status (0 done, 1 failed, 2 bad command line). Progress
// goes to `out`, the one error message to `err`.
int run_onmarket(std::span<const char* const> args, const Environment& environment,
                 std::ostream& out, std::ostream& err);

}  // namespace onmarket
