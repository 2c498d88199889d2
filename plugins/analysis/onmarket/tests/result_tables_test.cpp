/*
 * Checks the path from CSV text to the figures of one security. Parsed text becomes a time-sorted
 * table holding a curve of changes, a live and a backtest table are joined on bar_datetime, and
 * one list element is then picked from each side along with the difference. The join and pick
 * tests build their input by hand, so a parsing failure does not reach them. Errors are checked by
 * message text, since file, row and column are what a user has to find the bad cell. Rows count as
 * in the file: the header is row 1 and the first data row is row 2.
 */
#include "plugins/analysis/onmarket/result_tables.h"

#include <gtest/gtest.h>

#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/number_text.h"
#include "plugins/analysis/onmarket/tests/fixtures.h"

namespace onmarket {
namespace {

using testing::kHeader;
using testing::row;

// The default file name is the one the expected error messages below begin with.
ResultTable derive(std::string_view text, double factor, const char* file = "live.csv") {
  return derive_result_table(parse_csv(text, file), factor);
}

// Keeps row order, so one comparison checks both the order and the number of rows.
std::vector<std::string> times(const ResultTable& table) {
  std::vector<std::string> out;
  for (const ResultRow& r : table.rows) out.push_back(r.bar_datetime);
  return out;
}

std::vector<double> values(const ResultTable& table) {
  std::vector<double> out;
  for (const ResultRow& r : table.rows) out.push_back(r.portfolio_value);
  return out;
}

// Catches only InputError, so an exception of another type escapes and fails the test. A step that
// succeeds gives "no error", which then shows up as a mismatch with the expected message.
std::string error_of(const std::function<void()>& step) {
  try {
    step();
  } catch (const InputError& e) {
    return e.what();
  }
  return "no error";
}

TEST(DerivedResultTable, PortfolioChangeTimesTheFactor) {
  const std::string rising = std::string(kHeader) + row("09:30", "1000", "[1, 2]", "[1, 2]") +
                             row("09:31", "1004.5", "[1, 2]", "[1, 2]") +
                             row("09:32", "1010", "[1, 2]", "[1, 2]");
  // The change is taken from the first value and then multiplied: 1004.5 - 1000 = 4.5 becomes 9,
  // which holds only while kQty is 2.
  EXPECT_EQ(values(derive(rising, kQty)), (std::vector<double>{0, 9, 20}));   // backtest
  EXPECT_EQ(values(derive(rising, 1.0)), (std::vector<double>{0, 4.5, 10}));  // live
}

TEST(DerivedResultTable, SortsByTimeTextBeforeTakingTheFirstValue) {
  // The file's first row is not the earliest bar; equal times keep their file order.
  const std::string text = std::string(kHeader) + row("09:32", "130", "[3, 0]", "[0, 0]", "c") +
                           row("09:30", "100", "[1, 0]", "[0, 0]", "a") +
                           row("09:31", "90", "[2, 0]", "[0, 0]", "b1") +
                           row("09:31", "95", "[2, 0]", "[0, 0]", "b2");
  const ResultTable table = derive(text, 1.0);
  EXPECT_EQ(times(table), (std::vector<std::string>{"09:30", "09:31", "09:31", "09:32"}));
  // The base is 100, the value at 09:30, and not the 130 that stands first in the file: 90 - 100 =
  // -10, 95 - 100 = -5, 130 - 100 = 30.
  EXPECT_EQ(values(table), (std::vector<double>{0, -10, -5, 30}));
  // b1 and b2 share 09:31, so an unstable sort could swap them.
  EXPECT_EQ(table.rows[1].action, "b1");
  EXPECT_EQ(table.rows[2].action, "b2");
  EXPECT_EQ(table.rows[0].close, "[1, 0]");
  EXPECT_EQ(table.rows[0].source_row, 3u);  // where 09:30 stands in the file
}

TEST(DerivedResultTable, FindsColumnsByNameAmongOthers) {
  // The columns are shuffled, with cash and note as extras. The lists are quoted because their
  // commas would otherwise split them into several cells.
  const std::string text =
      "cash,volume,close,bar_datetime,note,action,portfolio_value\n"
      "5,\"[7, 8]\",\"[1.5, 2.5]\",09:30,x,BUY,200\n";
  const ResultTable table = derive(text, 1.0);
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].bar_datetime, "09:30");
  EXPECT_EQ(table.rows[0].action, "BUY");
  EXPECT_EQ(table.rows[0].close, "[1.5, 2.5]");
  EXPECT_EQ(table.rows[0].volume, "[7, 8]");
}

TEST(DerivedResultTable, MissingColumnNamesFileAndColumn) {
  // Each round drops one column from an otherwise full header. The message names row 1, the
  // header. The data row keeps the no-rows error out of the way, and its cells of "1" are not bar
  // times, so the column check has to come before any cell is read.
  for (const std::string_view column : kResultColumns) {
    SCOPED_TRACE(column);
    std::string header;
    std::string cells;
    for (const std::string_view other : kResultColumns) {
      if (other == column) continue;
      header += (header.empty() ? "" : ",") + std::string(other);
      cells += (cells.empty() ? "" : ",") + std::string("1");
    }
    EXPECT_EQ(error_of([&] { derive(header + "\n" + cells + "\n", 1.0); }),
              "live.csv, row 1: missing column '" + std::string(column) + "'");
  }
}

TEST(DerivedResultTable, NonNumericPortfolioValueNamesItsCell) {
  // The cell is quoted below so that "1,5" stays one cell. The words nan and inf and the hex form
  // are refused here although strtod would read them.
  for (const char* bad : {"abc", "", "12x", "1,5", "nan", "inf", "0x10"}) {
    SCOPED_TRACE(bad);
    const std::string text = std::string(kHeader) + row("09:30", "100", "[1]", "[1]") + "09:31,\"" +
                             bad + "\",,\"[1]\",\"[1]\"\n";
    // rfind with position 0 gives 0 only when the message starts with this text, so whatever
    // follows the prefix is left open.
    EXPECT_EQ(error_of([&] { derive(text, 1.0); })
                  .rfind("live.csv, row 3, column 'portfolio_value': \"" + std::string(bad) +
                             "\" is not a number",
                         0),
              0u);
  }
}

TEST(DerivedResultTable, ATimeThatIsNotABarTimeNamesItsRow) {
  // Such a row would join nothing and vanish from the charts without a word.
  for (const char* bad :
       {"9:30", "2022-4-21 09:30", "2022-04-31", "2022-02-29 09:30", "2022-04-21 24:00", "09:60",
        "09:30:61", "", " 09:30", "09:30 ", "2022-04-21  09:30", "2022-04-21 09:30:00+08:00",
        "2022-04-21 09:30:00.", "2022-04-21 09:30:00.5x", "09:30:0", "x", "2022-04-21X09:30"}) {
    SCOPED_TRACE(bad);
    // The valid row goes first, so the bad time lands on row 3, after the header and row 2.
    const std::string text =
        std::string(kHeader) + row("09:30", "100", "[1]", "[1]") + row(bad, "101", "[1]", "[1]");
    EXPECT_EQ(error_of([&] { derive(text, 1.0); }),
              "live.csv, row 3, column 'bar_datetime': \"" + std::string(bad) +
                  "\" is not a bar time (YYYY-MM-DD, YYYY-MM-DD HH:MM[:SS[.fff]] or "
                  "HH:MM[:SS[.fff]])");
  }
  // These mark the edges of the refused forms above: 29 February passes in 2024 but not in 2022,
  // second 60 passes but 61 does not, T may stand between date and time but X may not, and a
  // fraction needs at least one digit.
  for (const char* good :
       {"2022-04-21", "2022-04-21 09:30", "2022-04-21T09:30:05", "2022-04-21 09:30:05.250",
        "2024-02-29 23:59:60", "09:30", "00:00:00.1"}) {
    SCOPED_TRACE(good);
    EXPECT_EQ(derive(std::string(kHeader) + row(good, "1", "[1]", "[1]"), 1.0).rows.size(), 1u);
  }
}

TEST(DerivedResultTable, HeaderOnlyIsAnError) {
  // No single row is at fault here, so the message names the file alone.
  EXPECT_EQ(error_of([&] { derive(kHeader, 1.0); }), "live.csv: no rows below the header");
}

TEST(NumberText, AcceptsTheNumberFormsWritersUse) {
  // Spaces around a number and one leading sign are accepted.
  const std::pair<const char*, double> cases[] = {{"12.5", 12.5},   {" 12.5 ", 12.5}, {"+3", 3},
                                                  {"-0.25", -0.25}, {"1e3", 1000},    {"7", 7}};
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_number(text), value);
  }
  // "+-3" guards against dropping a leading plus and then reading the rest with a sign of its own.
  // A space inside the text is refused, unlike one around it.
  for (const char* text : {"+-3", "+", "- 3", "1 2", "--1"}) {
    EXPECT_EQ(parse_number(text), std::nullopt) << text;
  }
  EXPECT_EQ(parse_number_list("[ 1.5 ,-2e2, +3 ]"), (std::vector<double>{1.5, -200, 3}));
  // An empty list is a valid result with no elements, distinct from the nullopt of a failed parse.
  EXPECT_EQ(parse_number_list("[]"), std::vector<double>{});
  // The subtraction leaves a double slightly off 77.12, so printing every digit needed to restore
  // it would give a long tail.
  EXPECT_EQ(format_number(100077.12 - 100000), "77.12");
  // Six significant digits, the default of printf's %g, would turn this into 1.23457e+06.
  EXPECT_EQ(format_number(1234567), "1234567");
}

// Takes the rows as given, without sorting them or shifting values to start at 0, so callers list
// times in ascending order and choose the curve themselves.
ResultTable table_of(const char* file, std::initializer_list<std::pair<const char*, double>> rows) {
  ResultTable table;
  table.source = file;
  // Starts at 2, the first row below a header. The same number goes into both list texts, so "[5]"
  // in a joined row shows that it came from row 5.
  std::size_t n = 2;
  for (const auto& [time, value] : rows) {
    table.rows.push_back(ResultRow{time, value, "", "[" + std::to_string(n) + "]",
                                   "[" + std::to_string(n) + "]", n});
    ++n;
  }
  return table;
}

TEST(InnerJoin, KeepsCommonTimesInLiveOrderWithEachSidesOwnCurve) {
  // Backtest has bars before the first common time, so its curve does not start at 0.
  const ResultTable backtest =
      table_of("b.csv", {{"09:28", 0}, {"09:29", 4}, {"09:30", 6}, {"09:31", 8}, {"09:32", 10}});
  const ResultTable live = table_of("l.csv", {{"09:30", 0}, {"09:31", 1}, {"09:33", 3}});
  // Only 09:30 and 09:31 are on both sides; 09:28, 09:29 and 09:32 of the backtest and 09:33 of
  // the live table drop out.
  const JoinedTable df = inner_join(live, backtest);
  EXPECT_EQ(df.live_source, "l.csv");
  EXPECT_EQ(df.backtest_source, "b.csv");
  ASSERT_EQ(df.rows.size(), 2u);
  EXPECT_EQ(df.rows[0].bar_datetime, "09:30");
  EXPECT_EQ(df.rows[0].portfolio_value_live, 0);
  // The backtest value stays 6 at the first common time; the join does not shift the curve back to
  // 0.
  EXPECT_EQ(df.rows[0].portfolio_value_backtest, 6);
  EXPECT_EQ(df.rows[1].bar_datetime, "09:31");
  EXPECT_EQ(df.rows[1].portfolio_value_live, 1);
  EXPECT_EQ(df.rows[1].portfolio_value_backtest, 8);
  // 09:31 is the second live row and the fourth backtest row, hence file rows 3 and 5.
  EXPECT_EQ(df.rows[1].close_live, "[3]");
  EXPECT_EQ(df.rows[1].close_backtest, "[5]");
  EXPECT_EQ(df.rows[1].live_row, 3u);
  EXPECT_EQ(df.rows[1].backtest_row, 5u);
}

TEST(InnerJoin, DuplicateTimesOnBothSidesYieldEveryPairing) {
  const ResultTable backtest = table_of("b.csv", {{"09:30", 10}, {"09:31", 20}, {"09:31", 21}});
  const ResultTable live =
      table_of("l.csv", {{"09:31", 1}, {"09:31", 2}, {"09:31", 3}, {"09:32", 4}});
  const JoinedTable df = inner_join(live, backtest);
  std::vector<std::pair<double, double>> pairs;
  for (const JoinedRow& r : df.rows) {
    EXPECT_EQ(r.bar_datetime, "09:31");
    pairs.emplace_back(r.portfolio_value_live, r.portfolio_value_backtest);
  }
  // Three live rows times two backtest rows make six. The live row varies slowest, and the
  // backtest rows follow in their own order within it.
  EXPECT_EQ(pairs, (std::vector<std::pair<double, double>>{
                       {1, 20}, {1, 21}, {2, 20}, {2, 21}, {3, 20}, {3, 21}}));
}

// Value, lists and row number are the same on every row, because the tests using this look only at
// how many rows share a time.
ResultTable repeated_times(const char* file, std::vector<std::pair<std::string, int>> times) {
  ResultTable table;
  table.source = file;
  for (const auto& [time, count] : times) {
    for (int i = 0; i < count; ++i) table.rows.push_back(ResultRow{time, 0, "", "[1]", "[1]", 2});
  }
  return table;
}

TEST(InnerJoin, RefusesAJoinPastItsLimitNamingTheRepeatedTimes) {
  using Times = std::vector<std::pair<std::string, int>>;
  struct Case {
    const char* name;
    Times live, backtest;
    // Also the expected row count when the join succeeds, so a case without an error must land
    // exactly on its limit.
    std::size_t max_rows;
    std::string error;  // empty: joined
  };
  // Joined with itself this makes 6 * (2 * 2) + 3 * 3 = 33 rows. 09:33 leads with 9 pairings, the
  // ties follow in time order, and two of the seven times are left over after five are named.
  const Times seven = {{"09:31", 2}, {"09:32", 2}, {"09:33", 3}, {"09:34", 2},
                       {"09:35", 2}, {"09:36", 2}, {"09:37", 2}};
  // In the first two cases 09:30 gives 2 * 2 = 4 rows and 09:31 adds none, having no backtest
  // partner. A limit of 4 is therefore still allowed and 3 is not.
  const Case cases[] = {
      {"at the limit", {{"09:30", 2}, {"09:31", 1}}, {{"09:30", 2}}, 4, ""},
      {"one past it",
       {{"09:30", 2}, {"09:31", 1}},
       {{"09:30", 2}},
       3,
       "l.csv and b.csv: joined on bar_datetime they would make 4 rows, more than the 3 allowed "
       "(the rows of both tables together, at least 100000), because every live row of a time "
       "pairs with every backtest row of it: \"09:30\" on 2 live and 2 backtest rows"},
      {"the largest five named, the largest first", seven, seven, 10,
       "l.csv and b.csv: joined on bar_datetime they would make 33 rows, more than the 10 "
       "allowed (the rows of both tables together, at least 100000), because every live row of "
       "a time pairs with every backtest row of it: \"09:33\" on 3 live and 3 backtest rows; "
       "\"09:31\" on 2 live and 2 backtest rows; \"09:32\" on 2 live and 2 backtest rows; "
       "\"09:34\" on 2 live and 2 backtest rows; \"09:35\" on 2 live and 2 backtest rows; and "
       "2 more such times"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResultTable live = repeated_times("l.csv", c.live);
    const ResultTable backtest = repeated_times("b.csv", c.backtest);
    try {
      const JoinedTable df = inner_join(live, backtest, c.max_rows);
      // Reached only when the join did not throw, so a refusal that fails to come is caught here.
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(df.rows.size(), c.max_rows);
    } catch (const InputError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
  // By default the rows of both tables together, never fewer than kMinJoinRowLimit.
  const ResultTable few = repeated_times("l.csv", {{"09:30", 300}});
  // 300 + 300 = 600 lies below the minimum, so the minimum applies, and the 300 * 300 = 90000
  // joined rows fit under it.
  EXPECT_EQ(join_row_limit(few, few), kMinJoinRowLimit);
  EXPECT_EQ(inner_join(few, few).rows.size(), 90'000u);
  const ResultTable many = repeated_times("l.csv", {{"09:30", 150'000}});
  const ResultTable one = repeated_times("b.csv", {{"09:30", 1}});
  // Here the sum, 150000 + 1, is above the minimum and becomes the limit; the 150000 * 1 joined
  // rows stay just below it.
  EXPECT_EQ(join_row_limit(many, one), 150'001u);
  EXPECT_EQ(inner_join(many, one).rows.size(), 150'000u);
}

TEST(InnerJoin, NoCommonTimeGivesNoRows) {
  EXPECT_TRUE(
      inner_join(table_of("l", {{"09:30", 0}}), table_of("b", {{"09:31", 0}})).rows.empty());
}

// The first row is fixed and well formed; the arguments fill the close lists of the second. That
// row is 3 in the live file and 4 in the backtest file, so a message quoting the wrong side's row
// is noticed.
JoinedTable joined(std::string close_live, std::string close_backtest) {
  JoinedTable df;
  df.live_source = "live.csv";
  df.backtest_source = "backtest.csv";
  df.rows.push_back(JoinedRow{"09:30", 0, 0, "", "", "[100.5, 200.25]", "[100, 200]", "[10, 20]",
                              "[11, 19]", 2, 7});
  df.rows.push_back(
      JoinedRow{"09:31", 0, 0, "", "", close_live, close_backtest, "[30, 40]", "[30, 41]", 3, 4});
  return df;
}

TEST(PickSecurity, TakesEachSecuritysElementAndTheDifference) {
  // The difference is live minus backtest: 101 - 100.5 = 0.5 for security 0 and 202 - 203 = -1 for
  // security 1. Halves and quarters are exact in binary, so plain equality works.
  const JoinedTable df = joined("[101, 202]", "[100.5, 203]");
  const PickedTable close0 = pick_security(df, ListColumn::Close, 0);
  const PickedTable close1 = pick_security(df, ListColumn::Close, 1);
  const PickedTable volume1 = pick_security(df, ListColumn::Volume, 1);
  ASSERT_EQ(close0.rows.size(), 2u);
  EXPECT_EQ(close0.rows[0].bar_datetime, "09:30");
  EXPECT_EQ(close0.rows[0].live, 100.5);
  EXPECT_EQ(close0.rows[0].backtest, 100);
  EXPECT_EQ(close0.rows[0].diff, 0.5);
  EXPECT_EQ(close0.rows[1].diff, 0.5);
  EXPECT_EQ(close1.rows[0].live, 200.25);
  EXPECT_EQ(close1.rows[1].diff, -1);
  EXPECT_EQ(volume1.rows[0].live, 20);
  EXPECT_EQ(volume1.rows[0].backtest, 19);
  EXPECT_EQ(volume1.rows[1].diff, -1);
  EXPECT_EQ(close1.live_name(), "close_live");
  EXPECT_EQ(volume1.backtest_name(), "volume_backtest");
  EXPECT_EQ(volume1.diff_name(), "volume_diff");
}

TEST(PickSecurity, BadListNamesFileRowAndColumnOfItsSide) {
  struct Case {
    const char* live;
    const char* backtest;
    // Counts from 0, so security 1 needs a list of at least 2 elements.
    std::size_t security;
    std::string message;
  };
  // The whole list has to parse, not just the element asked for: "[a, 2]" and "[nan, 2]" fail for
  // security 1 although its own element is 2.
  const Case cases[] = {
      {"101, 202", "[1, 2]", 0,
       "live.csv, row 3, column 'close': list \"101, 202\" does not parse: not a list in "
       "square brackets"},
      {"[1, 2]", "[1,,2]", 0,
       "backtest.csv, row 4, column 'close': list \"[1,,2]\" does not parse: element 1 (\"\") "
       "is not a number"},
      {"[1 2]", "[1, 2]", 0, "live.csv, row 3, column 'close': list \"[1 2]\" does not parse"},
      {"[a, 2]", "[1, 2]", 1, "live.csv, row 3, column 'close': list \"[a, 2]\" does not parse"},
      {"[1, 2", "[1, 2]", 0, "live.csv, row 3, column 'close': list \"[1, 2\" does not parse"},
      {"", "[1, 2]", 0, "live.csv, row 3, column 'close': list \"\" does not parse"},
      {"[1, 2]", "[nan, 2]", 1, "backtest.csv, row 4, column 'close': list \"[nan, 2]\""},
      {"[1, 2]", "[1]", 1,
       "backtest.csv, row 4, column 'close': list \"[1]\" has 1 elements, security 1 needs 2"},
      {"[]", "[1]", 0, "live.csv, row 3, column 'close': list \"[]\" has 0 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.live) + " / " + c.backtest);
    const JoinedTable df = joined(c.live, c.backtest);
    // Only the start of the message is compared, so some cases leave out the detailed reason. The
    // step runs again below to print the full text on failure.
    EXPECT_EQ(
        error_of([&] { pick_security(df, ListColumn::Close, c.security); }).rfind(c.message, 0), 0u)
        << error_of([&] { pick_security(df, ListColumn::Close, c.security); });
  }
  // Lists long enough for security 0 only are fine there.
  EXPECT_EQ(pick_security(joined("[1]", "[2]"), ListColumn::Close, 0).rows[1].diff, -1);
}

TEST(DerivedResultTable, AHugeBadCellIsQuotedByAShortPrefix) {
  const std::string huge(60000, '7');  // under the cell limit, far over a line of text
  const std::string text = std::string(kHeader) + "09:30,x" + huge + ",,\"[1]\",\"[1]\"\n";
  // The quote stops after 40 bytes, the x and 39 sevens, while the byte count gives the full cell:
  // 1 + 60000.
  EXPECT_EQ(error_of([&] { derive(text, 1.0); }), "live.csv, row 2, column 'portfolio_value': \"x" +
                                                      huge.substr(0, 39) +
                                                      "\"... (60001 bytes) is not a number");
  // The trailing x makes the element invalid. The list has 60003 bytes with its brackets and the
  // element 60001, and each is cut to 40 bytes separately.
  const JoinedTable df = joined("[" + huge + "x]", "[1]");
  EXPECT_EQ(error_of([&] { pick_security(df, ListColumn::Close, 0); }),
            "live.csv, row 3, column 'close': list \"[" + huge.substr(0, 39) +
                "\"... (60003 bytes) does not parse: element 0 (\"" + huge.substr(0, 40) +
                "\"... (60001 bytes)) is not a number");
}

}  // namespace
}  // namespace onmarket
