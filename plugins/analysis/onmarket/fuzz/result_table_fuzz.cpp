// Result tables as onmarket reads them: CSV text through the parser, the derived and joined
// tables, the list cells picked per security, every cell through the number parsers.
// A bad file may only be refused with an InputError (a bad list cell on its own with
// std::invalid_argument); numbers that come out are finite, and a number written back
// reads again. A form feed splits the input into the live and the backtest table;
// without one both sides read the same text.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "plugins/analysis/onmarket/csv_table.h"
#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/number_text.h"
#include "plugins/analysis/onmarket/result_tables.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view cell) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(cell.size()), cell.data());
  std::abort();
}

void check_number(double value, std::string_view cell) {
  if (!std::isfinite(value)) fail("a parsed number is not finite", cell);
  const auto again = onmarket::parse_number(onmarket::format_number(value));
  if (!again) fail("a written number does not read again", cell);
  if (std::abs(*again - value) > 1e-11 * std::abs(value) + 1e-300)
    fail("a written number reads back as another", cell);
}

void check_cell(std::string_view cell) {
  if (const auto number = onmarket::parse_number(cell)) check_number(*number, cell);
  try {
    for (double v : onmarket::parse_number_list(cell)) check_number(v, cell);
  } catch (const std::invalid_argument&) {
  }
  onmarket::parse_codes(cell);
}

onmarket::CsvLimits small_limits() {
  onmarket::CsvLimits limits;
  limits.max_file_bytes = 1 << 20;
  limits.max_line_bytes = 1 << 16;
  limits.max_cell_bytes = 4096;
  limits.max_records = 10'000;
  return limits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\f');
  const std::string_view live_text = input.substr(0, split);
  const std::string_view backtest_text =
      split == std::string_view::npos ? input : input.substr(split + 1);
  try {
    const auto live_csv = onmarket::parse_csv(live_text, "live.csv", small_limits());
    const auto backtest_csv = onmarket::parse_csv(backtest_text, "backtest.csv", small_limits());
    for (const auto& record : live_csv.records) {
      if (record.cells.size() != live_csv.header.size()) fail("a record of another width", "");
      for (const auto& cell : record.cells) check_cell(cell);
    }
    const auto live = onmarket::derive_result_table(live_csv, 1.0);
    const auto backtest = onmarket::derive_result_table(backtest_csv, 100.0);
    const auto df = onmarket::inner_join(live, backtest);
    for (const auto column : {onmarket::ListColumn::Close, onmarket::ListColumn::Volume}) {
      for (std::size_t security = 0; security < 3; ++security) {
        onmarket::security_name(df, security);
        try {
          const auto picked = onmarket::pick_security(df, column, security);
          if (picked.rows.size() != df.rows.size()) fail("picked rows lost", "");
          for (const auto& row : picked.rows) {
            if (!std::isfinite(row.live) || !std::isfinite(row.backtest))
              fail("a picked value is not finite", row.bar_datetime);
          }
        } catch (const onmarket::InputError&) {
        }
      }
    }
  } catch (const onmarket::InputError&) {
  }
  return 0;
}
