/*
 * Checks the way from a Chart to a picture: text is quoted, ticks, axis ranges and drawn points
 * are chosen, gnuplot_script writes the script, and run_gnuplot or render_png hands it to gnuplot.
 * The first tests compare returned values and script text and need no gnuplot installed. Those on
 * the GnuplotRun fixture start the real program and are skipped where it or a PNG terminal is
 * absent. Most charts come from two_point_chart, whose series hold two values each.
 */
#include "plugins/analysis/onmarket/gnuplot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/tests/fixtures.h"

namespace onmarket {
namespace {

// Pass two x values, to match the two points of each series, or replace the series values
// afterwards. The difference is live minus backtest: 1.5 - 1 = 0.5 and 2 - 2.5 = -0.5. The empty
// last field is the series title, which makes the script fall back to the column name.
Chart two_point_chart(std::vector<std::string> x_values) {
  Chart chart;
  chart.name = "2-close-0";
  chart.title = "close of security 0";
  chart.x_label = "bar time";
  chart.x_values = std::move(x_values);
  chart.series = {Series{"close_live", kLiveStyle, Axis::Primary, {1.5, 2}, ""},
                  Series{"close_backtest", kBacktestStyle, Axis::Primary, {1, 2.5}, ""},
                  Series{"close_diff", kDiffStyle, Axis::Secondary, {0.5, -0.5}, ""}};
  return chart;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// In a single-quoted gnuplot string only the quote itself needs care, and it is doubled. Line
// breaks and tabs each become one space, so a script line cannot be split; backquotes, @, $ and
// backslashes stay as they are.
TEST(Gnuplot, QuotesTextSoItStaysText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"2022-04-21 09:30:00", "'2022-04-21 09:30:00'"},
      {"it's", "'it''s'"},
      {"two\nlines\r\tend", "'two lines  end'"},
      {"`rm -rf x` @macro $0 \\n \"q\"", "'`rm -rf x` @macro $0 \\n \"q\"'"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(gnuplot_quote(text), quoted) << text;
}

TEST(Gnuplot, ScriptCarriesColoursOpacityAxesAndRotation) {
  const Chart chart = two_point_chart({"09:30", "09:31"});
  const std::string png = gnuplot_script(chart, Terminal{"pngcairo", "/tmp/out dir/c.png"});
  // #AARRGGBB with AA the transparency: 0.9 opaque is 0x19 (255 - 230), 0.8 is 0x33, full is 0x00.
  // Without a title of its own a series is keyed by its column name.
  testing::expect_parts(
      png, {"$s0 using 1:2 with lines linewidth 2 linecolor rgb '#19FF0000' title 'close_live'",
            "$s1 using 1:2 with lines linewidth 2 linecolor rgb '#33008000' title "
            "'close_backtest'",
            "$s2 using 1:2 axes x1y2 with lines linewidth 2 linecolor rgb '#00FFA500' title "
            "'close_diff'",
            "set xtics rotate by 60 right ('09:30' 0, '09:31' 1)", "set y2tics",
            "set output '/tmp/out dir/c.png'", "$s0 << EOD\n0 1.5\n1 2\nEOD\n",
            "$s2 << EOD\n0 0.5\n1 -0.5\nEOD\n"});
  // A script that writes an image must end by itself; waiting for a mouse would leave it hanging.
  EXPECT_FALSE(contains(png, "pause"));

  // Without an output path the chart goes to a window, which has to stay open until the user
  // closes it, hence the pause and no "set output".
  const std::string window = gnuplot_script(chart, Terminal{"qt", std::nullopt});
  EXPECT_TRUE(contains(window, "set terminal qt noenhanced"));
  EXPECT_TRUE(contains(window, "pause mouse close\n"));
  EXPECT_FALSE(contains(window, "set output"));

  // Quoting would turn the line break into a space and so name a different file, which is why such
  // a path is refused.
  EXPECT_THROW(gnuplot_script(chart, Terminal{"png", "/tmp/a\nb.png"}), ChartError);
}

// 100 labels are thinned to every fifth one, 20 in all, from t0 to t95. Each label keeps the index
// of its own point as its position.
TEST(Gnuplot, LongAxesShowEveryStepthLabel) {
  std::vector<std::string> x;
  for (int i = 0; i < 100; ++i) x.push_back("t" + std::to_string(i));
  Chart chart = two_point_chart(x);
  for (Series& series : chart.series) series.values.assign(100, 1.0);
  const std::string script = gnuplot_script(chart, Terminal{"png", "/tmp/c.png"});
  EXPECT_TRUE(contains(script, "('t0' 0, 't5' 5, "));
  EXPECT_TRUE(contains(script, ", 't95' 95)\n"));
}

// The choice follows a fixed preference and not the order of the list: pngcairo before png, qt
// before x11. With no suitable terminal the result is empty, even if others are offered.
TEST(Gnuplot, PicksTerminalsThatExist) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(pick_png_terminal(Names{"dumb", "png", "pngcairo"}), "pngcairo");
  EXPECT_EQ(pick_png_terminal(Names{"dumb", "png"}), "png");
  EXPECT_EQ(pick_png_terminal(Names{"dumb", "svg"}), std::nullopt);
  EXPECT_EQ(pick_window_terminal(Names{"x11", "qt", "png"}), "qt");
  EXPECT_EQ(pick_window_terminal(Names{"x11", "png"}), "x11");
  EXPECT_EQ(pick_window_terminal(Names{"png", "pngcairo", "dumb"}), std::nullopt);
}

TEST(PixelExtremes, FewPointsAllDrawnManyKeepEveryColumnsExtremes) {
  const std::vector<double> few = {3, 1, 2};
  EXPECT_EQ(pixel_extremes(few, 1), (std::vector<std::size_t>{0, 1, 2}));

  // A zigzag with one spike up and one down hidden between its points.
  std::vector<double> values(10000);
  // 10000 values over 100 columns make 100 per column, so the spike at 4321 falls in column 43 and
  // the one at 7777 in column 77. Taking every hundredth point would miss both.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 2 == 0 ? 1.0 : -1.0;
  values[4321] = 100;
  values[7777] = -100;
  constexpr std::size_t kColumns = 100;
  const std::vector<std::size_t> kept = pixel_extremes(values, kColumns);
  // At most four points per column are kept, here 400 of 10000. They must be in ascending order,
  // since a line drawn through them would otherwise run backwards.
  EXPECT_LE(kept.size(), 4 * kColumns);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
  EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end());  // no index twice
  EXPECT_EQ(kept.front(), 0u);
  EXPECT_EQ(kept.back(), values.size() - 1);
  // Every column still reaches its own lowest and highest value.
  for (std::size_t column = 0; column < kColumns; ++column) {
    const std::size_t begin = column * 100, end = begin + 100;
    // Start values far outside the data: a column with no kept point leaves them unchanged and
    // fails the comparison below.
    double low = 1e9, high = -1e9;
    for (const std::size_t i : kept) {
      if (i < begin || i >= end) continue;
      low = std::min(low, values[i]);
      high = std::max(high, values[i]);
    }
    const auto [true_low, true_high] =
        std::minmax_element(values.begin() + begin, values.begin() + end);
    EXPECT_EQ(low, *true_low) << column;
    EXPECT_EQ(high, *true_high) << column;
  }
}

// The band is the share of the axis height the data takes up, so two series can share a plot
// without overlapping. Prices 163.97 to 165.08 span 1.11 and fill 0.36 to 0.97, so the axis spans
// 1.11 / 0.61, about 1.82, and runs from about 163.31 to 165.13.
TEST(FitAxis, DataFillsItsBandWithRoundTicksInside) {
  struct Case {
    double low, high, band_low, band_high;
  };
  const Case cases[] = {
      {163.97, 165.08, 0.36, 0.97},  // prices above
      {-0.01, 0.01, 0.03, 0.27},     // their difference below
      {-4999, 5000, 0.03, 0.27},    {0, 187.6, 0.04, 0.96}, {7, 7, 0.03, 0.27},  // a flat line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    const AxisLayout axis = fit_axis(c.low, c.high, c.band_low, c.band_high);
    // Also guards the division in `at`: a flat line has no height of its own, yet its axis must
    // have some.
    ASSERT_LT(axis.low, axis.high);
    const auto at = [&](double v) { return (v - axis.low) / (axis.high - axis.low); };
    EXPECT_GE(at(c.low), c.band_low - 1e-9);
    EXPECT_LE(at(c.high), c.band_high + 1e-9);
    // A flat line cannot touch both edges of its band, so exact edges and ticks are checked only
    // for data with some height.
    if (c.high > c.low) {
      EXPECT_NEAR(at(c.low), c.band_low, 1e-9);
      EXPECT_NEAR(at(c.high), c.band_high, 1e-9);
      EXPECT_GE(axis.first_tick, c.low - 1e-9);
      EXPECT_LE(axis.last_tick, c.high + 1e-9);
      // Counts both end ticks: -4000 to 4000 in steps of 2000 gives 8000 / 2000 + 1 = 5. The
      // bounds mean three to six ticks, with room for rounding.
      const double ticks = (axis.last_tick - axis.first_tick) / axis.tick_step + 1;
      EXPECT_GE(ticks, 2.9);
      EXPECT_LE(ticks, 6.1);
    }
  }
}

TEST(TimeTicks, RoundClockTimesWithoutTheTitlesDay) {
  // A day of one-second bars from 09:30:07: labels on the half hour, the day left out.
  std::vector<std::string> day;
  for (int s = 9 * 3600 + 30 * 60 + 7; s < 16 * 3600; ++s) {
    char text[32];
    std::snprintf(text, sizeof text, "2022-04-21 %02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    day.emplace_back(text);
  }
  // Half hours from 10:00 to 15:30 make 12 labels. Quarter hours from 09:45 to 15:45 would make
  // 25, one over the 24 allowed.
  const std::vector<TimeTick> ticks = time_ticks(day, "2022-04-21", 24);
  ASSERT_EQ(ticks.size(), 12u);
  EXPECT_EQ(ticks.front().label, "10:00");
  EXPECT_EQ(day[ticks.front().index], "2022-04-21 10:00:00");
  EXPECT_EQ(ticks[1].label, "10:30");
  EXPECT_EQ(ticks.back().label, "15:30");

  struct Case {
    const char* name;
    std::vector<std::string> x;
    std::string day;
    std::size_t max_labels;
    std::vector<std::pair<std::size_t, std::string>> expected;
  };
  // A label shows the time of the bar it stands on, so after a gap it reads 10:03 and not 10:00.
  // The date is dropped only when the bars belong to the given day. Five texts that are not times,
  // with three labels allowed, are labelled at every second one.
  const Case cases[] = {
      {"a gap: the label goes to the first bar after the round time",
       {"2022-04-21 09:58:00", "2022-04-21 09:59:00", "2022-04-21 10:03:00", "2022-04-21 10:04:00"},
       "2022-04-21",
       3,
       {{2, "10:03"}}},
      {"another day keeps its date",
       {"2022-04-21 23:59:00", "2022-04-22 00:00:00"},
       "2022-04-21",
       2,
       {{0, "2022-04-21 23:59"}, {1, "2022-04-22 00:00"}}},
      {"not clock times: every few bars",
       {"a", "b", "c", "d", "e"},
       "2022-04-21",
       3,
       {{0, "a"}, {2, "c"}, {4, "e"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::size_t, std::string>> got;
    for (const TimeTick& tick : time_ticks(c.x, c.day, c.max_labels))
      got.emplace_back(tick.index, tick.label);
    EXPECT_EQ(got, c.expected);
  }
}

// GTEST_SKIP returns from SetUp and keeps the test body from running, so tests on this fixture may
// dereference terminals_ and png_ without a check.
class GnuplotRun : public ::testing::Test {
 protected:
  void SetUp() override {
    terminals_ = gnuplot_terminals();
    if (!terminals_) GTEST_SKIP() << "gnuplot is not installed";
    png_ = pick_png_terminal(*terminals_);
    if (!png_) GTEST_SKIP() << "gnuplot offers no PNG terminal";
  }
  std::optional<std::vector<std::string>> terminals_;
  std::optional<std::string> png_;
};

// A label run as a command would create the marker file. The image must also have content, because
// a script that stopped early would leave no marker either. The quote in the image's name puts the
// output path through the same quoting.
TEST_F(GnuplotRun, TextFromTheTablesCannotRunCommands) {
  testing::TempFolder folder;
  const std::filesystem::path marker = folder.path() / "ran";
  // Each label tries a different way out of a gnuplot string.
  const Chart chart = two_point_chart({
      "x'; system('touch " + marker.string() + "'); print '",
      "`touch " + marker.string() + "` @GPVAL_PWD\nset output '" + marker.string() + "'",
  });
  const std::filesystem::path png = folder.path() / "it's a chart.png";
  run_gnuplot(gnuplot_script(chart, Terminal{*png_, png}));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_GT(std::filesystem::file_size(png), 0u);
}

// The other tests draw with the preferred terminal only, so this one tries both names and passes
// over those the installed gnuplot lacks.
TEST_F(GnuplotRun, RenderingInEveryPngTerminalOffered) {
  for (const char* name : {"pngcairo", "png"}) {
    if (std::find(terminals_->begin(), terminals_->end(), name) == terminals_->end()) continue;
    SCOPED_TRACE(name);
    testing::TempFolder folder;
    const std::filesystem::path png = folder.path() / "c.png";
    run_gnuplot(gnuplot_script(two_point_chart({"09:30", "09:31"}), Terminal{name, png}));
    EXPECT_EQ(testing::read_file(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
}

// Without an output path the image comes back as a string. Its first 8 bytes are the PNG signature
// and its last 8 close the format's final chunk, so an image cut short is noticed.
TEST_F(GnuplotRun, RenderedPngComesWholeAndOutputDoesNotStallTheScript) {
  const std::string image =
      render_png(gnuplot_script(two_point_chart({"09:30", "09:31"}), Terminal{*png_, {}}));
  EXPECT_EQ(image.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(image.substr(image.size() - 8), std::string_view("IEND\xAE\x42\x60\x82", 8));
  // Far more output than a pipe holds comes before far more script than a pipe holds.
  const std::string script = "set print '-'\ndo for [i=1:4000] { print '" + std::string(99, 'x') +
                             "' }\n" + std::string(1 << 20, '#') + "\n";
  try {
    render_png(script);
    ADD_FAILURE() << "no error";
  } catch (const ChartError& e) {
    EXPECT_STREQ(e.what(),
                 "gnuplot drew no whole PNG (400000 bytes without the PNG signature and end)");
  }
}

// The data block $nothing is never defined, so gnuplot itself rejects the plot command.
TEST_F(GnuplotRun, AScriptErrorIsAChartError) {
  EXPECT_THROW(run_gnuplot("plot $nothing using 1:2\n"), ChartError);
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which by default ends the whole process.
// The caller must survive that and report gnuplot's own exit status, not the failed write.
TEST_F(GnuplotRun, AGnuplotQuittingMidScriptIsAnErrorNotASigpipe) {
  // Far more than a pipe holds follows the exit, so the writes hit a closed pipe.
  const std::string script = "exit status 3\n" + std::string(4 << 20, '#') + "\n";
  try {
    run_gnuplot(script);
    ADD_FAILURE() << "no error";
  } catch (const ChartError& e) {
    EXPECT_STREQ(e.what(), "gnuplot failed (exit status 3)");
  }
}

}  // namespace
}  // namespace onmarket
