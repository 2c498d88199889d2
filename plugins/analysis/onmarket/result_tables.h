// The tables the comparison charts are drawn from: each result table sorted by bar time with
// its portfolio value made a change since its own first bar (df_backtest, df_live), their
// inner join on bar_datetime (df), and per security the picked close or volume (df_close,
// df_volume). Rows remember where in the input files they came from, so a bad cell found
// late still names its file and row.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/analysis/onmarket/csv_table.h"

namespace onmarket {

// The columns a result table must have, in the order the derived table keeps them.
inline constexpr std::array<std::string_view, 5> kResultColumns = {
    "bar_datetime", "portfolio_value", "action", "close", "volume"};

struct ResultRow {
  std::string bar_datetime;
  double portfolio_value = 0;  // change since the first bar, times the table's factor
  std::string action;
  std::string close;   // list text, one close per security
  std::string volume;  // list text, one volume per security
  std::size_t source_row = 0;
};

// Optional columns that name the securities, such as "[AAPL, MSFT]", one code per security.
inline constexpr std::array<std::string_view, 4> kCodeColumns = {"securities", "security", "codes",
                                                                 "code"};

// An optional column naming the currency of the money figures (portfolio value, prices),
// such as "USD"; the charts then name it on their money axes.
inline constexpr std::string_view kCurrencyColumn = "currency";

struct ResultTable {
  std::filesystem::path source;
  std::vector<ResultRow> rows;
  std::string first_bar;           // bar_datetime of the first sorted row, the curve's origin
  double factor = 1;               // on the portfolio change
  std::vector<std::string> codes;  // from a code column, when the table has one
  std::string currency;            // from the currency column, when the table has one
};

// Sorts by bar_datetime text (stably: rows of equal time keep their file order), then sets
// portfolio_value = (value - value of the first sorted row) * factor. Codes come from the
// first row with a non-empty code column.
ResultTable derive_result_table(const CsvTable& input, double factor);

struct JoinedRow {
  std::string bar_datetime;
  double portfolio_value_live = 0;
  double portfolio_value_backtest = 0;
  std::string action_live, action_backtest;
  std::string close_live, close_backtest;
  std::string volume_live, volume_backtest;
  std::size_t live_row = 0, backtest_row = 0;
};

struct JoinedTable {
  std::filesystem::path live_source, backtest_source;
  std::vector<JoinedRow> rows;
  std::string live_first_bar, backtest_first_bar;
  double live_factor = 1, backtest_factor = 1;
  std::vector<std::string> codes;  // live's, else the backtest's
  std::string currency;            // live's, else the backtest's; empty when neither says
  // Common times that stand on more than one row of that side, so repeat on the charts.
  std::size_t repeated_live_times = 0, repeated_backtest_times = 0;
};

// A time that stands on several rows of both sides pairs every row with every row, so the
// join grows with the product of the two counts (1,000 rows a side of one time are 1,000,000
// joined rows). The join may hold as many rows as both tables together, and at least
// kMinJoinRowLimit: a repeat on one side, or a few on both, always passes.
inline constexpr std::size_t kMinJoinRowLimit = 100'000;
std::size_t join_row_limit(const ResultTable& live, const ResultTable& backtest);

// Inner join on equal bar_datetime texts, in live order; a time that occurs several times on
// both sides yields every pairing, backtest rows in their own order within each live row.
// Throws InputError, naming the times that repeat on both sides, when the join would hold
// more than `max_rows` rows; the rows are counted before any is built.
JoinedTable inner_join(const ResultTable& live, const ResultTable& backtest, std::size_t max_rows);
JoinedTable inner_join(const ResultTable& live, const ResultTable& backtest);

enum class ListColumn { Close, Volume };

std::string_view column_name(ListColumn column);

struct PickedRow {
  std::string bar_datetime;
  double live = 0, backtest = 0, diff = 0;
};

// df_close or df_volume of one security: its element of each row's live and backtest list,
// and live - backtest.
struct PickedTable {
  ListColumn column = ListColumn::Close;
  std::size_t security_index = 0;
  std::vector<PickedRow> rows;

  std::string live_name() const;      // "close_live"
  std::string backtest_name() const;  // "close_backtest"
  std::string diff_name() const;      // "close_diff"
};

// No day trades more than this of one security; a volume above it is a broken table.
inline constexpr double kMaxVolume = 1e15;

// Throws InputError, naming file, row and column, for a list that does not parse or is too
// short for the security, and for a volume that is negative or above kMaxVolume.
PickedTable pick_security(const JoinedTable& df, ListColumn column, std::size_t security_index);

// The codes of a code cell: "[AAPL, MSFT]", "['AAPL', 'MSFT']" or one bare code.
std::vector<std::string> parse_codes(std::string_view text);

// The security's code when the tables give one, else "security <index>".
std::string security_name(const JoinedTable& df, std::size_t security_index);

}  // namespace onmarket
