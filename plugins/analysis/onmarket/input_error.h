// The errors onmarket stops with. An InputError names the file and, where there is one, the
// row and column of the bad cell, so one line tells the user what to fix. Rows count records
// from the header, which is row 1, as a spreadsheet shows them.
#pragma once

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

inline std::string cell_location(const std::filesystem::path& file, std::size_t row,
                                 std::string_view column) {
  return file.string() + ", row " + std::to_string(row) + ", column '" + std::string(column) + "'";
}

}  // namespace onmarket
