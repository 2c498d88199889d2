// The errors onmarket stops with. An InputError names the file and, where there is one, the
// row and column of the bad cell, so one line tells the user what to fix. Rows count records
// from the header, which is row 1, as a spreadsheet shows them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace onmarket {

class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// gnuplot could not be started or refused a chart.
class ChartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A cell's text for an error line: quoted, control characters as '?', and past 40 bytes cut
// to a prefix with the cell's full size, so a runaway cell cannot flood the terminal.
inline std::string short_quote(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::size_t shown = std::min(text.size(), kShown);
  // Cut at a character boundary, not inside a UTF-8 sequence.
  while (shown < text.size() && shown > 0 &&
         (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80) {
    --shown;
  }
  std::string quoted = "\"";
  for (const char c : text.substr(0, shown)) {
    quoted += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  }
  quoted += '"';
  if (shown < text.size()) quoted += "... (" + std::to_string(text.size()) + " bytes)";
  return quoted;
}

inline std::string cell_location(const std::filesystem::path& file, std::size_t row,
                                 std::string_view column) {
  return file.string() + ", row " + std::to_string(row) + ", column '" + std::string(column) + "'";
}

}  // namespace onmarket
