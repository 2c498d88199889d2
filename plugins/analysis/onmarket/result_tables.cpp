/*
 * Loads two result tables, pairs their rows by bar time and takes one security's numbers out of
 * the pairs. derive_result_table validates one CSV table, sorts it and rebases its portfolio
 * values; inner_join takes two such tables; pick_security then works on the joined rows. The close
 * and volume lists stay text until pick_security, so each row carries its source row number
 * through the join, and a bad list can still be reported by file, row and column. Input that
 * cannot be used ends in an InputError.
 */
#include "plugins/analysis/onmarket/result_tables.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "plugins/analysis/onmarket/bar_time.h"
#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/number_text.h"

namespace onmarket {
namespace {

// Parses the whole list to return one number, so a bad element of another security refuses the
// cell too.
double list_element(std::string_view text, std::size_t index, const std::filesystem::path& file,
                    std::size_t row, std::string_view column) {
  std::vector<double> numbers;
  try {
    numbers = parse_number_list(text);
  } catch (const std::invalid_argument& e) {
    throw InputError(cell_location(file, row, column) + ": list " + short_quote(text) +
                     " does not parse: " + e.what());
  }
  // Indices count from 0: security 2 of "[172.5, 289.25]" is refused as 2 elements where 3 are
  // needed.
  if (index >= numbers.size()) {
    throw InputError(cell_location(file, row, column) + ": list " + short_quote(text) + " has " +
                     std::to_string(numbers.size()) + " elements, security " +
                     std::to_string(index) + " needs " + std::to_string(index + 1));
  }
  return numbers[index];
}

// A traded volume is a count of units: never below 0, and nothing a day can trade comes
// near kMaxVolume. Such a number is a broken writer, and charted it would flatten the rest.
void check_volume(double value, const std::filesystem::path& file, std::size_t row,
                  std::string_view column, std::size_t index) {
  // Both ends pass: 0 for a bar without trades, and kMaxVolume itself.
  if (value >= 0 && value <= kMaxVolume) return;
  // A stream writes a huge value briefly, such as 2e+15, where std::to_string would spell out
  // every digit and six decimals.
  std::ostringstream text;
  text << value;
  throw InputError(cell_location(file, row, column) + ": volume " + text.str() + " of security " +
                   std::to_string(index) +
                   (value < 0 ? " is negative" : " is beyond any traded volume (1e15)"));
}

}  // namespace

// Portfolio values become the gain since the table's earliest bar, times `factor`: 1000 and 1010
// with factor 2 turn into 0 and 20. The baseline is taken before any join, so it holds even when
// that bar has no partner in the other table.
ResultTable derive_result_table(const CsvTable& input, double factor) {
  // index[i] is where kResultColumns[i] sits in this file, so the file's column order is free. The
  // code below relies on the order of kResultColumns itself: entry 0 is the bar time, entry 1 the
  // portfolio value.
  std::array<std::size_t, kResultColumns.size()> index{};
  for (std::size_t i = 0; i < kResultColumns.size(); ++i) {
    const auto found = input.column_index(kResultColumns[i]);
    if (!found) {
      throw InputError(input.source.string() + ", row 1: missing column '" +
                       std::string(kResultColumns[i]) + "'");
    }
    index[i] = *found;
  }
  // The baseline below reads the front row, which must exist.
  if (input.records.empty()) throw InputError(input.source.string() + ": no rows below the header");
  std::optional<std::size_t> code_column;
  for (const std::string_view name : kCodeColumns) {
    // Assigns and tests at once: the first name of kCodeColumns that the file has wins, and with
    // none code_column stays empty, which is no error.
    if ((code_column = input.column_index(name))) break;
  }

  ResultTable table;
  table.source = input.source;
  table.rows.reserve(input.records.size());
  for (const CsvRecord& record : input.records) {
    // A time that is not one would join nothing and drop its row without a word.
    const std::string& time_text = record.cells[index[0]];
    if (!parse_bar_time(time_text)) {
      throw InputError(cell_location(input.source, record.row, kResultColumns[0]) + ": " +
                       short_quote(time_text) + " is not a bar time (" +
                       std::string(kBarTimeForms) + ")");
    }
    const std::string& value_text = record.cells[index[1]];
    const auto value = parse_number(value_text);
    if (!value) {
      throw InputError(cell_location(input.source, record.row, kResultColumns[1]) + ": " +
                       short_quote(value_text) + " is not a number");
    }
    table.rows.push_back(ResultRow{record.cells[index[0]], *value, record.cells[index[2]],
                                   record.cells[index[3]], record.cells[index[4]], record.row});
  }
  // Compares the times as text. Being stable, it keeps rows of one time in file order, which also
  // settles whose value is the baseline when the earliest time repeats.
  std::stable_sort(
      table.rows.begin(), table.rows.end(),
      [](const ResultRow& a, const ResultRow& b) { return a.bar_datetime < b.bar_datetime; });
  // Copied out before the loop, which sets the front row to 0 in its first step.
  const double first = table.rows.front().portfolio_value;
  for (ResultRow& row : table.rows) row.portfolio_value = (row.portfolio_value - first) * factor;
  table.first_bar = table.rows.front().bar_datetime;
  table.factor = factor;
  // Takes the codes of the first record, in file order, that yields any; later records are not
  // compared with it.
  if (code_column) {
    for (const CsvRecord& record : input.records) {
      table.codes = parse_codes(record.cells[*code_column]);
      if (!table.codes.empty()) break;
    }
  }
  if (const auto currency_column = input.column_index(kCurrencyColumn)) {
    constexpr std::size_t kLongestCurrency = 8;
    for (const CsvRecord& record : input.records) {
      const std::string& text = record.cells[*currency_column];
      if (text.empty()) continue;
      table.currency = text.substr(0, kLongestCurrency);
      break;
    }
  }
  return table;
}

// Without repeated times a join has at most as many rows as the smaller table, so this limit can
// stop only joins in which times repeat on both sides.
std::size_t join_row_limit(const ResultTable& live, const ResultTable& backtest) {
  return std::max(kMinJoinRowLimit, live.rows.size() + backtest.rows.size());
}

namespace {

// How many rows one bar time has in each table; their product is what that time adds to the join.
struct TimeCount {
  std::size_t live = 0, backtest = 0;
};

// The refusal names the times that make the join largest, the largest first.
std::string oversized_join_error(const ResultTable& live, const ResultTable& backtest,
                                 std::size_t rows, std::size_t max_rows,
                                 const std::unordered_map<std::string_view, TimeCount>& counts) {
  constexpr std::size_t kNamedTimes = 5;
  std::vector<std::pair<std::string_view, TimeCount>> repeated;
  for (const auto& [time, count] : counts) {
    // A time with one row on each side adds a single row and is not to blame.
    if (count.live * count.backtest > 1) repeated.emplace_back(time, count);
  }
  // Equal products fall back to the time text, since the map's own order is unspecified and the
  // message would vary.
  std::sort(repeated.begin(), repeated.end(), [](const auto& a, const auto& b) {
    const std::size_t pa = a.second.live * a.second.backtest;
    const std::size_t pb = b.second.live * b.second.backtest;
    return pa != pb ? pa > pb : a.first < b.first;
  });
  std::string times;
  for (std::size_t i = 0; i < repeated.size() && i < kNamedTimes; ++i) {
    const auto& [time, count] = repeated[i];
    times += (i == 0 ? "" : "; ") + short_quote(time) + " on " + std::to_string(count.live) +
             " live and " + std::to_string(count.backtest) + " backtest rows";
  }
  if (repeated.size() > kNamedTimes) {
    times += "; and " + std::to_string(repeated.size() - kNamedTimes) + " more such times";
  }
  return live.source.string() + " and " + backtest.source.string() +
         ": joined on bar_datetime they would make " + std::to_string(rows) +
         " rows, more than the " + std::to_string(max_rows) +
         " allowed (the rows of both tables together, at least " +
         std::to_string(kMinJoinRowLimit) +
         "), because every live row of a time pairs with every backtest row of it: " + times;
}

}  // namespace

JoinedTable inner_join(const ResultTable& live, const ResultTable& backtest) {
  return inner_join(live, backtest, join_row_limit(live, backtest));
}

// Times match as exact text. Every live row pairs with every backtest row of its time: 2 live and
// 3 backtest rows make 6. Times found in one table alone drop out, and no match at all gives an
// empty table, not an error. The map points into backtest.rows, which must not change meanwhile.
JoinedTable inner_join(const ResultTable& live, const ResultTable& backtest, std::size_t max_rows) {
  std::unordered_map<std::string_view, std::vector<const ResultRow*>> backtest_by_time;
  for (const ResultRow& row : backtest.rows) backtest_by_time[row.bar_datetime].push_back(&row);

  // Count first: the rows of an oversized join are never built.
  std::unordered_map<std::string_view, TimeCount> counts;
  std::size_t rows = 0;
  for (const ResultRow& l : live.rows) {
    const auto match = backtest_by_time.find(l.bar_datetime);
    if (match == backtest_by_time.end()) continue;
    TimeCount& count = counts[l.bar_datetime];
    ++count.live;
    // Set, not added: each further live row of this time finds the same backtest rows.
    count.backtest = match->second.size();
    rows += match->second.size();
  }
  if (rows > max_rows) {
    throw InputError(oversized_join_error(live, backtest, rows, max_rows, counts));
  }

  JoinedTable joined;
  joined.live_source = live.source;
  joined.backtest_source = backtest.source;
  joined.live_first_bar = live.first_bar;
  joined.backtest_first_bar = backtest.first_bar;
  joined.live_factor = live.factor;
  joined.backtest_factor = backtest.factor;
  // The live table's codes win as a whole; the two lists are never merged.
  joined.codes = live.codes.empty() ? backtest.codes : live.codes;
  joined.currency = live.currency.empty() ? backtest.currency : live.currency;
  // Counts times, not rows, and only those present in both tables: 3 live rows against 1 backtest
  // row raise repeated_live_times by one.
  for (const auto& [time, count] : counts) {
    if (count.live > 1) ++joined.repeated_live_times;
    if (count.backtest > 1) ++joined.repeated_backtest_times;
  }
  joined.rows.reserve(rows);
  // Walking the live rows again keeps the result in live order, with the backtest rows of a time
  // in their table's order.
  for (const ResultRow& l : live.rows) {
    const auto match = backtest_by_time.find(l.bar_datetime);
    if (match == backtest_by_time.end()) continue;
    for (const ResultRow* b : match->second) {
      joined.rows.push_back(JoinedRow{l.bar_datetime, l.portfolio_value, b->portfolio_value,
                                      l.action, b->action, l.close, b->close, l.volume, b->volume,
                                      l.source_row, b->source_row});
    }
  }
  return joined;
}

std::string_view column_name(ListColumn column) {
  return column == ListColumn::Close ? "close" : "volume";
}

std::string PickedTable::live_name() const {
  return std::string(column_name(column)) + "_live";
}
std::string PickedTable::backtest_name() const {
  return std::string(column_name(column)) + "_backtest";
}
std::string PickedTable::diff_name() const {
  return std::string(column_name(column)) + "_diff";
}

// Accepts a list with or without brackets and quotes: "['AAA', 'BBB']" and "AAA,BBB" give the same
// two codes. An empty entry inside keeps its place, so positions still match security indices; if
// all are empty the result is empty, which sends derive_result_table on to the next record.
std::vector<std::string> parse_codes(std::string_view text) {
  const auto trim = [](std::string_view t, std::string_view chars) {
    const std::size_t start = t.find_first_not_of(chars);
    // substr would throw on npos, so text made up of trimmed characters alone ends here.
    if (start == std::string_view::npos) return std::string_view();
    return t.substr(start, t.find_last_not_of(chars) - start + 1);
  };
  text = trim(text, " \t");
  // The size test comes first because front() and back() need a non-empty text.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  std::vector<std::string> codes;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    codes.emplace_back(trim(text.substr(0, comma), " \t'\""));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (std::all_of(codes.begin(), codes.end(), [](const std::string& c) { return c.empty(); })) {
    codes.clear();
  }
  return codes;
}

// Falls back to the index when there is no code for it: with codes "AAA", "" and "BBB", index 1
// becomes "security 1".
std::string security_name(const JoinedTable& df, std::size_t security_index) {
  constexpr std::size_t kLongestCode = 32;
  if (security_index < df.codes.size() && !df.codes[security_index].empty()) {
    return df.codes[security_index].substr(0, kLongestCode);
  }
  return "security " + std::to_string(security_index);
}

// Gives one row per joined row, in the same order, with the difference as live minus backtest. The
// first bad cell throws, so no partial table comes back.
PickedTable pick_security(const JoinedTable& df, ListColumn column, std::size_t security_index) {
  PickedTable picked{column, security_index, {}};
  const std::string name(column_name(column));
  picked.rows.reserve(df.rows.size());
  for (const JoinedRow& row : df.rows) {
    const bool close = column == ListColumn::Close;
    // Each side is located by its own file and row number, since the two rows of a pair may stand
    // at different places.
    const double live = list_element(close ? row.close_live : row.volume_live, security_index,
                                     df.live_source, row.live_row, name);
    const double backtest =
        list_element(close ? row.close_backtest : row.volume_backtest, security_index,
                     df.backtest_source, row.backtest_row, name);
    if (!close) {
      check_volume(live, df.live_source, row.live_row, name, security_index);
      check_volume(backtest, df.backtest_source, row.backtest_row, name, security_index);
    }
    picked.rows.push_back(PickedRow{row.bar_datetime, live, backtest, live - backtest});
  }
  return picked;
}

}  // namespace onmarket
