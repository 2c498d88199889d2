#include "plugins/analysis/onmarket/gnuplot.h"

#include <gtest/gtest.h>

#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/tests/fixtures.h"

namespace onmarket {
namespace {

Chart two_point_chart(std::vector<std::string> x_values) {
  Chart chart;
  chart.name = "2-close-0";
  chart.title = "close of security 0";
  chart.x_label = "bar_datetime";
  chart.x_values = std::move(x_values);
  chart.series = {Series{"close_live", kLiveStyle, Axis::Primary, {1.5, 2}},
                  Series{"close_backtest", kBacktestStyle, Axis::Primary, {1, 2.5}},
                  Series{"close_diff", kDiffStyle, Axis::Secondary, {0.5, -0.5}}};
  return chart;
}

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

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
  EXPECT_TRUE(contains(png,
                       "using 1:2 with lines linewidth 2 linecolor rgb '#19FF0000' title "
                       "'close_live'"));
  EXPECT_TRUE(contains(png,
                       "using 1:3 with lines linewidth 2 linecolor rgb '#33008000' title "
                       "'close_backtest'"));
  EXPECT_TRUE(contains(png,
                       "using 1:4 axes x1y2 with lines linewidth 2 linecolor rgb "
                       "'#00FFA500' title 'close_diff'"));
  EXPECT_TRUE(contains(png, "set xtics rotate by 60 right ('09:30' 0, '09:31' 1)"));
  EXPECT_TRUE(contains(png, "set y2tics"));
  EXPECT_TRUE(contains(png, "set output '/tmp/out dir/c.png'"));
  EXPECT_TRUE(contains(png, "\n0 1.5 1 0.5\n1 2 2.5 -0.5\nEOD\n"));
  EXPECT_FALSE(contains(png, "pause"));

  const std::string window = gnuplot_script(chart, Terminal{"qt", std::nullopt});
  EXPECT_TRUE(contains(window, "set terminal qt noenhanced"));
  EXPECT_TRUE(contains(window, "pause mouse close\n"));
  EXPECT_FALSE(contains(window, "set output"));

  EXPECT_THROW(gnuplot_script(chart, Terminal{"png", "/tmp/a\nb.png"}), ChartError);
}

TEST(Gnuplot, LongAxesShowEveryStepthLabel) {
  std::vector<std::string> x;
  for (int i = 0; i < 100; ++i) x.push_back("t" + std::to_string(i));
  Chart chart = two_point_chart(x);
  for (Series& series : chart.series) series.values.assign(100, 1.0);
  const std::string script = gnuplot_script(chart, Terminal{"png", "/tmp/c.png"});
  EXPECT_TRUE(contains(script, "('t0' 0, 't5' 5, "));
  EXPECT_TRUE(contains(script, ", 't95' 95)\n"));
}

TEST(Gnuplot, PicksTerminalsThatExist) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(pick_png_terminal(Names{"dumb", "png", "pngcairo"}), "pngcairo");
  EXPECT_EQ(pick_png_terminal(Names{"dumb", "png"}), "png");
  EXPECT_EQ(pick_png_terminal(Names{"dumb", "svg"}), std::nullopt);
  EXPECT_EQ(pick_window_terminal(Names{"x11", "qt", "png"}), "qt");
  EXPECT_EQ(pick_window_terminal(Names{"x11", "png"}), "x11");
  EXPECT_EQ(pick_window_terminal(Names{"png", "pngcairo", "dumb"}), std::nullopt);
}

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

TEST_F(GnuplotRun, AScriptErrorIsAChartError) {
  EXPECT_THROW(run_gnuplot("plot $nothing using 1:2\n"), ChartError);
}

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
