// Small result tables for the tests, written as the trading framework writes them, and a
// temporary folder that is removed with the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "plugins/analysis/onmarket/comparison.h"

namespace onmarket::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "onmarket-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Each part must stand somewhere in text; a missing one is named, with the whole text.
inline void expect_parts(const std::string& text, std::initializer_list<std::string_view> parts) {
  for (const auto part : parts) {
    EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\nin:\n" << text;
  }
}

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline constexpr std::string_view kHeader = "bar_datetime,portfolio_value,action,close,volume\n";

// One result row: a time, a portfolio value, and the close and volume lists of two securities.
inline std::string row(std::string_view time, std::string_view value, std::string_view close,
                       std::string_view volume, std::string_view action = "") {
  return std::string(time) + "," + std::string(value) + "," + std::string(action) + ",\"" +
         std::string(close) + "\",\"" + std::string(volume) + "\"\n";
}

// A results folder holding the two tables of `date`.
inline void write_results(const std::filesystem::path& results, std::string_view backtest,
                          std::string_view live, std::string_view date = kDate) {
  write_file(backtest_table_path(results, date), backtest);
  write_file(live_table_path(results, date), live);
}

}  // namespace onmarket::testing
