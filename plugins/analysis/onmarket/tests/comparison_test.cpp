/*
 * Feeds pairs of small result tables to `compare` and collects the charts in a RecordingSink, so
 * their order, values, labels and styles can be checked without drawing anything. Typically a test
 * writes a backtest and a live table to a temporary folder, calls `compare`, then looks at the
 * sink and the warnings stream or at the InputError thrown. Where an error is expected, the sink
 * must also have stayed empty, as charts may be shown only once all input has proved usable. Later
 * tests turn recorded charts into gnuplot script and CSV text, and check how securities get their
 * names.
 */
#include "plugins/analysis/onmarket/comparison.h"

#include <gtest/gtest.h>

#include <sstream>

#include "plugins/analysis/onmarket/gnuplot.h"

#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/tests/fixtures.h"

namespace onmarket {
namespace {

using testing::kHeader;
using testing::row;

class RecordingSink : public ChartSink {
 public:
  // Stores a copy, so the charts can still be examined after `compare` has returned.
  void show(const Chart& chart) override { charts.push_back(chart); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const Chart& chart : charts) out.push_back(chart.name);
    return out;
  }
  std::vector<Chart> charts;
};

// Backtest from 09:29, live from 09:30 to 09:32; rows out of order in both.
const std::string kBacktest = std::string(kHeader) +
                              row("09:31", "1008", "[10.5, 20]", "[100, 200]") +
                              row("09:29", "1000", "[10, 19]", "[90, 190]") +
                              row("09:30", "1004", "[10.25, 19.5]", "[95, 195]");
// The two tables share only 09:30 and 09:31. The 09:32 bar is live's alone and 09:29 the
// backtest's alone, so both must drop out of the join.
const std::string kLive = std::string(kHeader) + row("09:32", "515", "[11, 21]", "[120, 220]") +
                          row("09:31", "510", "[10.75, 20.5]", "[101, 198]") +
                          row("09:30", "500", "[10.25, 19.5]", "[96, 195]");

TEST(Comparison, FiveChartsInOrderOverTheCommonTimes) {
  testing::TempFolder results;
  testing::write_results(results.path(), kBacktest, kLive);
  RecordingSink sink;
  std::ostringstream warnings;
  compare(results.path(), kDate, sink, warnings);
  EXPECT_EQ(warnings.str(), "");

  EXPECT_EQ(sink.names(), (std::vector<std::string>{"1-portfolio", "2-close-0", "3-volume-0",
                                                    "4-close-1", "5-volume-1"}));
  for (const Chart& chart : sink.charts) {
    SCOPED_TRACE(chart.name);
    // Both files list 09:31 before 09:30, so this order shows that the rows were sorted as well as
    // joined.
    EXPECT_EQ(chart.x_values, (std::vector<std::string>{"09:30", "09:31"}));
    EXPECT_EQ(chart.x_column, "bar_datetime");
    ASSERT_GE(chart.series.size(), 2u);
    EXPECT_EQ(chart.series[0].style.colour, "#FF0000");
    EXPECT_EQ(chart.series[0].style.opacity, 0.9);
    EXPECT_EQ(chart.series[1].style.colour, "#008000");
    EXPECT_EQ(chart.series[1].style.opacity, 0.8);
  }

  const Chart& portfolio = sink.charts[0];
  ASSERT_EQ(portfolio.series.size(), 2u);
  EXPECT_EQ(portfolio.series[0].label, "portfolio_value_live");
  // Live starts from 500 at 09:30, giving 0 and 510 - 500 = 10. The backtest starts from 1000 at
  // 09:29, a bar that is not charted, and its factor is 2: (1004 - 1000) * 2 = 8 and (1008 - 1000)
  // * 2 = 16. Taking the first bar after the join, or the first row of the file, would give other
  // numbers.
  EXPECT_EQ(portfolio.series[0].values, (std::vector<double>{0, 10}));
  EXPECT_EQ(portfolio.series[1].label, "portfolio_value_backtest");
  EXPECT_EQ(portfolio.series[1].values, (std::vector<double>{8, 16}));  // from 09:29, times qty

  // Chart 3 is 4-close-1, so its values are the second elements of the close lists. The
  // differences are live minus backtest: 19.5 - 19.5 = 0 and 20.5 - 20 = 0.5. These prices are
  // exact in binary, so comparing doubles for equality is sound here.
  const Chart& close1 = sink.charts[3];
  ASSERT_EQ(close1.series.size(), 3u);
  EXPECT_EQ(close1.series[0].label, "close_live");
  EXPECT_EQ(close1.series[0].values, (std::vector<double>{19.5, 20.5}));
  EXPECT_EQ(close1.series[1].label, "close_backtest");
  EXPECT_EQ(close1.series[1].values, (std::vector<double>{19.5, 20}));
  EXPECT_EQ(close1.series[2].label, "close_diff");
  EXPECT_EQ(close1.series[2].values, (std::vector<double>{0, 0.5}));
  // The difference has an axis of its own, since on the scale of the prices a gap of 0.5 beside 20
  // would hardly show.
  EXPECT_EQ(close1.series[2].axis, Axis::Secondary);
  EXPECT_EQ(close1.series[2].style.colour, "#FFA500");
  EXPECT_EQ(close1.series[2].style.opacity, 1.0);

  const Chart& volume0 = sink.charts[2];
  ASSERT_EQ(volume0.series.size(), 3u);
  EXPECT_EQ(volume0.series[0].label, "volume_live");
  EXPECT_EQ(volume0.series[2].label, "volume_diff");
  // 96 - 95 at 09:30 and 101 - 100 at 09:31.
  EXPECT_EQ(volume0.series[2].values, (std::vector<double>{1, 1}));
}

// Every cell is read before the first chart, so a bad one draws no chart at all (saved
// charts of an earlier run stay as they were), whichever chart it belongs to.
TEST(Comparison, BadInputOfAnyChartDrawsNoChart) {
  struct Case {
    const char* name;
    std::string close;
    std::string volume;
    std::string message;
  };
  // The cases break a close or a volume, for either security, and so belong to different charts.
  // The last volume parses as a number and is refused only because it exceeds kMaxVolume.
  const Case cases[] = {
      {"close of security 0 unreadable", "[x, 20]", "[100, 200]", "column 'close'"},
      {"volume lists too short for security 1", "[10.5, 20]", "[100]",
       "column 'volume': list \"[100]\" has 1 elements, security 1 needs 2"},
      {"a negative volume", "[10.5, 20]", "[100, -5]",
       "column 'volume': volume -5 of security 1 is negative"},
      {"an absurd volume", "[10.5, 20]", "[1e300, 200]",
       "column 'volume': volume 1e+300 of security 0 is beyond any traded volume (1e15)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder results;
    // The bad cell stands at 09:31, a time that live has too, so it survives the join and gets
    // read. The 09:29 row is sound and has no live partner.
    const std::string backtest = std::string(kHeader) + row("09:29", "1000", "[1, 2]", "[1, 2]") +
                                 row("09:31", "1008", c.close, c.volume);
    testing::write_results(results.path(), backtest, kLive);
    RecordingSink sink;
    try {
      std::ostringstream warnings;
      compare(results.path(), kDate, sink, warnings);
      // Reached only when `compare` returns normally. Without it a run that throws nothing would
      // skip the message check below.
      ADD_FAILURE() << "no error";
    } catch (const InputError& e) {
      // The header is row 1 and 09:29 row 2, so the bad bar is row 3. The row number has to
      // survive the sort and the join to be named here.
      const std::string where = backtest_table_path(results.path(), kDate).string() + ", row 3, ";
      EXPECT_NE(std::string(e.what()).find(where + c.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(sink.names(), std::vector<std::string>{});
  }
}

TEST(Comparison, InputProblemsBeforeAnyChart) {
  testing::TempFolder results;
  RecordingSink sink;
  // Turns a run into its error text. A run that does not throw gives "no error", which then fails
  // the comparison with a readable message.
  const auto error = [&] {
    try {
      std::ostringstream warnings;
      compare(results.path(), kDate, sink, warnings);
    } catch (const InputError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };

  // Only the live table exists at this point, so the message must name the backtest file.
  testing::write_file(live_table_path(results.path(), kDate), kLive);
  EXPECT_EQ(error(), backtest_table_path(results.path(), kDate).string() +
                         ": cannot open (No such file or directory)");

  testing::write_file(backtest_table_path(results.path(), kDate),
                      std::string(kHeader) + row("09:00", "1", "[1, 2]", "[1, 2]"));
  // Both tables are now readable, but the backtest has only 09:00 and live starts at 09:30. An
  // empty join is an error and not a set of empty charts.
  EXPECT_EQ(error(), "no bar_datetime in common between " +
                         live_table_path(results.path(), kDate).string() + " and " +
                         backtest_table_path(results.path(), kDate).string());
  // Both calls share the sink, so this one check covers them both.
  EXPECT_TRUE(sink.charts.empty());
}

TEST(Comparison, ShippedSampleOverlapsPartly) {
  RecordingSink sink;
  std::ostringstream warnings;
  compare(ONMARKET_SAMPLE_RESULTS, kDate, sink, warnings);
  EXPECT_EQ(warnings.str(), "");
  ASSERT_EQ(sink.charts.size(), 5u);
  const Chart& portfolio = sink.charts[0];
  // Live starts 09:45, the backtest ends 10:09: 25 common minutes, in time order.
  ASSERT_EQ(portfolio.x_values.size(), 25u);
  EXPECT_EQ(portfolio.x_values.front(), "2022-04-21 09:45:00");
  EXPECT_EQ(portfolio.x_values.back(), "2022-04-21 10:09:00");
  // Comparing as text gives time order because the timestamps have a fixed width with leading
  // zeros.
  EXPECT_TRUE(std::is_sorted(portfolio.x_values.begin(), portfolio.x_values.end()));
  EXPECT_EQ(portfolio.series[0].values.front(), 0);  // live's own first bar
  EXPECT_NE(portfolio.series[1].values.front(), 0);  // backtest began 15 bars earlier
}

TEST(Comparison, RepeatedTimesPairUpAndSayHowManyOnWhichSide) {
  struct Case {
    const char* name;
    std::string backtest, live;
    std::size_t rows;
    std::string warning;
  };
  // Both names hold just the header line, and each case appends its own rows to them.
  const std::string b = std::string(kHeader), l = b;
  // In the first case 09:30 stands on 2 live and 2 backtest rows, which makes 4 pairs, and 09:31
  // on 1 and 2, which makes 2 more: 6 rows in all. The warning counts distinct repeated times, not
  // rows, hence 1 for live and 2 for the backtest. In the second, 09:29 repeats but has no live
  // row, so the join keeps one row and nothing is said.
  const Case cases[] = {
      {"live repeats one time, backtest two",
       b + row("09:30", "1", "[1, 2]", "[1, 2]") + row("09:30", "2", "[1, 2]", "[1, 2]") +
           row("09:31", "3", "[1, 2]", "[1, 2]") + row("09:31", "4", "[1, 2]", "[1, 2]"),
       l + row("09:30", "1", "[1, 2]", "[1, 2]") + row("09:30", "1", "[1, 2]", "[1, 2]") +
           row("09:31", "1", "[1, 2]", "[1, 2]"),
       6,
       "onmarket: warning: bar_datetime repeats for 1 time in the live table and 2 times in the "
       "backtest table; every live row of such a time pairs with every backtest row of it, so "
       "the charts show those times more than once (6 joined rows)\n"},
      {"a repeat outside the common times is not charted, so not worth a word",
       b + row("09:30", "1", "[1, 2]", "[1, 2]") + row("09:29", "1", "[1, 2]", "[1, 2]") +
           row("09:29", "1", "[1, 2]", "[1, 2]"),
       l + row("09:30", "1", "[1, 2]", "[1, 2]"), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder results;
    testing::write_results(results.path(), c.backtest, c.live);
    RecordingSink sink;
    std::ostringstream warnings;
    compare(results.path(), kDate, sink, warnings);
    ASSERT_EQ(sink.charts.size(), 5u);
    EXPECT_EQ(sink.charts[0].x_values.size(), c.rows);
    EXPECT_EQ(warnings.str(), c.warning);
  }
}

TEST(Comparison, TimesRepeatedOnBothSidesPastTheJoinLimitStopBeforeAnyChart) {
  // 1,000 daily rows a side of one date would join into 1,000,000 rows.
  std::string table(kHeader);
  // The two tables hold 2,000 rows together, so the floor of 100,000 is the limit that applies,
  // and 1000 * 1000 pairs exceed it.
  for (int i = 0; i < 1000; ++i) table += row("2022-04-21", "1", "[1, 2]", "[1, 2]");
  testing::TempFolder results;
  testing::write_results(results.path(), table, table);
  RecordingSink sink;
  std::ostringstream warnings;
  try {
    compare(results.path(), kDate, sink, warnings);
    ADD_FAILURE() << "no error";
  } catch (const InputError& e) {
    EXPECT_EQ(std::string(e.what()),
              live_table_path(results.path(), kDate).string() + " and " +
                  backtest_table_path(results.path(), kDate).string() +
                  ": joined on bar_datetime they would make 1000000 rows, more than the 100000 "
                  "allowed (the rows of both tables together, at least 100000), because every "
                  "live row of a time pairs with every backtest row of it: \"2022-04-21\" on "
                  "1000 live and 1000 backtest rows");
  }
  EXPECT_TRUE(sink.charts.empty());
  EXPECT_EQ(warnings.str(), "");
}

// What a trader reads on the charts, as the script handed to gnuplot says it.
TEST(Comparison, ChartTextsSayWhatIsPlotted) {
  // The codes and the currency of the money figures come from columns of their own.
  const std::string header =
      "bar_datetime,portfolio_value,action,close,volume,securities,currency\n";
  // The lists stand in double quotes because their commas would otherwise split the cell. The two
  // adjoining commas leave the action empty.
  const auto line = [](const char* time, const char* value, const char* close) {
    return std::string("2022-04-21 ") + time + "," + value + ",,\"" + close +
           "\",\"[10, 20]\",\"['AAPL', 'MSFT']\",USD\n";
  };
  testing::TempFolder results;
  testing::write_results(
      results.path(),
      header + line("09:29:00", "1000", "[10, 19]") + line("09:30:00", "1004", "[10.25, 19.5]") +
          line("09:31:00", "1008", "[10.5, 20]"),
      header + line("09:30:00", "500", "[10.25, 19.5]") + line("09:31:00", "510", "[10.75, 20.5]"));
  RecordingSink sink;
  std::ostringstream warnings;
  compare(results.path(), kDate, sink, warnings);
  ASSERT_EQ(sink.charts.size(), 5u);
  const auto script = [&](std::size_t k) {
    return gnuplot_script(sink.charts[k], Terminal{"pngcairo", "/tmp/c.png"});
  };
  const std::string portfolio = script(0);
  // Inside gnuplot's single quotes an apostrophe is doubled and \n would stay literal, so the line
  // break is joined on from a double-quoted string. The C++ literals are split after \x97 because
  // a hex escape takes in every hex digit that follows, and the "2" would become part of it.
  testing::expect_parts(
      portfolio,
      {"set title '2022-04-21  portfolio value change, live vs backtest' . \"\\n\" . "
       "'change of each table''s portfolio value: live since its first bar 09:30:00; "
       "backtest since its first bar 09:29:00, \xC3\x97"
       "2 (quantity factor)'\n",
       "set ylabel 'portfolio value change (USD)'\n", "set xlabel 'bar time'\n", "title 'live'",
       "title 'backtest \xC3\x97"
       "2'",
       // The day once, in the title, not on the ticks.
       "set xtics rotate by 60 right ('09:30' 0, '09:31' 1)\n"});
  // Chart 3 belongs to security 1, so it takes the second code, MSFT. Both of its axes carry money
  // and name the currency.
  testing::expect_parts(script(3), {"set title '2022-04-21  close price of MSFT, live vs backtest'",
                                    "set ylabel 'close price (USD)'\n",
                                    "set y2label 'close difference (live - backtest) (USD)'",
                                    "title 'difference'", "set yrange [", "set y2range ["});
  // Volume counts units, so its axis names no currency even though the tables give one.
  testing::expect_parts(script(2), {"set title '2022-04-21  volume of AAPL, live vs backtest'",
                                    "set ylabel 'volume (units traded)'\n"});
  // The CSV keeps the column names.
  EXPECT_EQ(chart_csv(sink.charts[3]).substr(0, 48),
            "bar_datetime,close_live,close_backtest,close_dif");
}

TEST(SecurityName, CodeWhenTheTablesGiveOneElseItsIndex) {
  // Brackets and either kind of quote are stripped, and codes stay text, so "0700" keeps its
  // leading zero. An empty list or a blank cell gives no codes at all.
  EXPECT_EQ(parse_codes("[AAPL, MSFT]"), (std::vector<std::string>{"AAPL", "MSFT"}));
  EXPECT_EQ(parse_codes("['0700', \"9988\"]"), (std::vector<std::string>{"0700", "9988"}));
  EXPECT_EQ(parse_codes("ES"), (std::vector<std::string>{"ES"}));
  EXPECT_TRUE(parse_codes("[]").empty());
  EXPECT_TRUE(parse_codes(" ").empty());
  // One code for two securities: index 0 finds it, while index 1 lies past the end and falls back
  // to its number, counted from 0.
  JoinedTable df;
  df.codes = {"AAPL"};
  EXPECT_EQ(security_name(df, 0), "AAPL");
  EXPECT_EQ(security_name(df, 1), "security 1");
}

}  // namespace
}  // namespace onmarket
