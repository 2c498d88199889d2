/*
 * Exercises the command line end to end inside the test process: parse_options alone, then whole
 * runs through the `run` helper, which supplies the display flag and the program's path and
 * captures both output streams. A run is judged by its exit status, its exact or leading text and
 * the files it leaves in the save folder. SavedCharts tests need a gnuplot with a PNG terminal and
 * are skipped without one, while others point PATH at an empty folder or at a shell script
 * standing in for gnuplot. PATH, the file size limit and the SIGXFSZ handler belong to the whole
 * process, so these tests must not run on parallel threads.
 */
#include "plugins/analysis/onmarket/cli.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <sstream>

#include "plugins/analysis/onmarket/gnuplot.h"
#include "plugins/analysis/onmarket/tests/fixtures.h"

namespace onmarket {
namespace {

using Args = std::vector<const char*>;

TEST(Options, DefaultsAndOverrides) {
  const Options none = parse_options(Args{});
  EXPECT_EQ(none.date, "2022-04-21");
  EXPECT_FALSE(none.results);
  EXPECT_FALSE(none.save);
  EXPECT_FALSE(none.help);

  // Covers both spellings of a value, as the next argument and after an equals sign. "out dir"
  // stays one path because arguments are never split at spaces.
  const Options all =
      parse_options(Args{"--results", "/r", "--date=2024-02-29", "--save", "out dir"});
  EXPECT_EQ(all.results, std::filesystem::path("/r"));
  EXPECT_EQ(all.date, "2024-02-29");
  EXPECT_EQ(all.save, std::filesystem::path("out dir"));
  EXPECT_TRUE(parse_options(Args{"-h"}).help);
}

TEST(Options, RejectsWhatItCannotUse) {
  // A date must be written YYYY-MM-DD with its zeros and also exist in the calendar: 2022-02-30
  // has the right shape but fails, while the leap day 2024-02-29 passes above. An option with a
  // missing or empty value is refused, not treated as absent.
  const Args cases[] = {
      {"--plot"},
      {"results"},
      {"--save"},
      {"--date", ""},
      {"--date=2022-4-21"},
      {"--date", "2022-02-30"},
      {"--date", "20220421"},
      {"--date", "../x"},
      {"--results="},
  };
  for (const Args& args : cases) {
    // The label is only the first argument, so several failing "--date" cases print the same text.
    EXPECT_THROW(parse_options(args), UsageError) << args.front();
  }
}

struct RunResult {
  int status;
  std::string out, err;
};

// The default program path has the four enclosing folders that results_path_for needs, and its
// default results folder would be /nowhere/results. Tests that rely on the default folder pass a
// path inside their own temporary folder.
RunResult run(const Args& args, bool has_display,
              std::filesystem::path program = "/nowhere/a/b/c/d") {
  std::ostringstream out, err;
  const Environment environment{has_display, [program] { return program; }};
  const int status = run_onmarket(args, environment, out, err);
  return RunResult{status, out.str(), err.str()};
}

TEST(Program, HelpAndBadCommandLine) {
  const RunResult help = run(Args{"--help"}, false);
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--save DIR"), std::string::npos);

  // The display is present here, so the argument alone can cause the failure. Status 2 marks a bad
  // command line, and status 1 a run that failed.
  const RunResult bad = run(Args{"--bogus"}, true);
  EXPECT_EQ(bad.status, 2);
  // rfind with position 0 can match only at the very start, so this is a prefix test that leaves
  // the rest of the usage text free to change.
  EXPECT_EQ(bad.err.rfind("onmarket: unknown argument '--bogus'\nUsage:", 0), 0u);
}

TEST(Program, WithoutDisplayOrSaveSaysSo) {
  const RunResult r = run(Args{}, false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("onmarket: no display to show the charts on", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("--save DIR"), std::string::npos);
}

TEST(Program, MissingGnuplotIsNamed) {
  testing::TempFolder empty;
  // The value is copied before setenv runs, because the pointer from getenv may no longer be valid
  // once the variable changes.
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  const RunResult r =
      run(Args{"--results", ONMARKET_SAMPLE_RESULTS, "--save", empty.path().c_str()}, false);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("onmarket: gnuplot cannot be started", 0), 0u) << r.err;
}

class SavedCharts : public ::testing::Test {
 protected:
  // GTEST_SKIP in SetUp keeps the test body from running, so a machine without a PNG terminal
  // reports skipped tests and not failed ones.
  void SetUp() override {
    const auto terminals = gnuplot_terminals();
    if (!terminals || !pick_png_terminal(*terminals)) GTEST_SKIP() << "no gnuplot PNG terminal";
  }
};

TEST_F(SavedCharts, SampleGivesFivePngsWithTheirData) {
  testing::TempFolder folder;
  // Neither "new" nor "charts" exists yet, so the run has to create both levels.
  const std::filesystem::path out = folder.path() / "new" / "charts";
  const RunResult r = run(Args{"--results", ONMARKET_SAMPLE_RESULTS, "--save", out.c_str()}, false);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // After the portfolio chart each security i adds two charts, numbered 2 + 2i for close and 3 +
  // 2i for volume, so security 1 gets 4 and 5.
  const std::pair<const char*, const char*> expected[] = {
      {"1-portfolio", "bar_datetime,portfolio_value_live,portfolio_value_backtest\n"},
      {"2-close-0", "bar_datetime,close_live,close_backtest,close_diff\n"},
      {"3-volume-0", "bar_datetime,volume_live,volume_backtest,volume_diff\n"},
      {"4-close-1", "bar_datetime,close_live,close_backtest,close_diff\n"},
      {"5-volume-1", "bar_datetime,volume_live,volume_backtest,volume_diff\n"},
  };
  for (const auto& [name, header] : expected) {
    SCOPED_TRACE(name);
    const std::string png = testing::read_file(out / (std::string(name) + ".png"));
    EXPECT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const std::string csv = testing::read_file(out / (std::string(name) + ".csv"));
    EXPECT_EQ(csv.rfind(header, 0), 0u) << csv.substr(0, 100);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 26);  // header + 25 common bars
    // The newline before and the comma after tie the match to the first cell of a data row.
    EXPECT_NE(csv.find("\n2022-04-21 09:45:00,"), std::string::npos);
  }
  EXPECT_NE(r.out.find("Saved " + (out / "5-volume-1.png").string()), std::string::npos);
}

// A bad cell, even one of the last chart, is found before any chart is drawn: the run
// stops with one line and the charts an earlier run saved stay whole and unchanged.
TEST_F(SavedCharts, BadInputStopsWithOneLineAndKeepsEarlierCharts) {
  testing::TempFolder folder;
  const std::filesystem::path results = folder.path() / "results";
  const std::filesystem::path out = folder.path() / "out";
  const std::string header(testing::kHeader);
  const std::string live = header + testing::row("09:31", "3", "[1, 2]", "[5, 6]") +
                           testing::row("09:30", "1", "[1, 2]", "[5, 6]");
  testing::write_results(results,
                         header + testing::row("09:30", "10", "[1, 2]", "[5, 6]") +
                             testing::row("09:31", "12", "[1, 2]", "[5, 6]"),
                         live);
  // No --results is given: the fourth folder enclosing a/b/c/onmarket is the temporary folder
  // itself, so its "results" folder is found by default.
  ASSERT_EQ(run(Args{"--save", out.c_str()}, false, folder.path() / "a/b/c/onmarket").status, 0);
  std::map<std::string, std::string> before;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    before[entry.path().filename().string()] = testing::read_file(entry.path());
  }
  // Five charts, each with a PNG and a CSV.
  ASSERT_EQ(before.size(), 10u);

  // Only the last volume list loses an element, and only 5-volume-1, the last chart, needs that
  // element.
  testing::write_results(results,
                         header + testing::row("09:30", "10", "[1, 2]", "[5, 6]") +
                             testing::row("09:31", "12", "[1, 2]", "[5]"),
                         live);
  const RunResult r = run(Args{"--save", out.c_str()}, false, folder.path() / "a/b/c/onmarket");
  EXPECT_EQ(r.status, 1);
  // Rows are counted with the header as row 1, so the 09:31 bar is row 3.
  EXPECT_EQ(r.err, "onmarket: " + backtest_table_path(results, kDate).string() +
                       ", row 3, column 'volume': list \"[5]\" has 1 elements, security 1 "
                       "needs 2\n");
  EXPECT_EQ(r.out.find("Saved"), std::string::npos) << r.out;
  // Comparing names and contents together also catches a file that was added or removed, such as a
  // leftover temporary one.
  std::map<std::string, std::string> after;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    after[entry.path().filename().string()] = testing::read_file(entry.path());
  }
  EXPECT_EQ(after, before);
}

std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives no fixed order, so the names are sorted to compare equal from run to
  // run.
  std::sort(names.begin(), names.end());
  return names;
}

// A file size limit makes the PNG's write stop part-way, as a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Left at its default, SIGXFSZ would end the whole test process at the first write past the
    // limit.
    previous_signal_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    // Starting from the old limits keeps the hard limit as it was. Only the soft one drops, so the
    // destructor can raise it again without privileges.
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back before the signal handler, so no write can exceed the lowered limit while
  // SIGXFSZ is deadly again.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previous_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previous_signal_)(int) = SIG_DFL;
};

TEST_F(SavedCharts, ASaveThatFailsIsNotReportedAndLeavesTheOldFile) {
  struct Case {
    const char* name;
    bool png_name_is_a_folder;
    std::string error;
  };
  const Case cases[] = {
      {"the PNG's write is cut short", false, ": writing failed (File too large)\n"},
      {"its name cannot be taken", true, ": renaming into place failed (Is a directory)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    const std::filesystem::path png = folder.path() / "1-portfolio.png";
    // A folder under the chart's final name lets the temporary file be written in full and makes
    // only the rename fail.
    if (c.png_name_is_a_folder) {
      std::filesystem::create_directory(png);
    } else {
      testing::write_file(png, "the chart of an earlier run");
    }
    // Declared outside the inner block so that the limit is lifted before the checks read files or
    // print.
    RunResult r;
    {
      // The sample's CSV files hold under 2 KiB, its PNG files far more.
      const FileSizeLimit limit(c.png_name_is_a_folder ? RLIM_INFINITY : 8192);
      r = run(Args{"--results", ONMARKET_SAMPLE_RESULTS, "--save", folder.path().c_str()}, false);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.find("Saved"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "onmarket: cannot save " + png.string() + c.error);
    // No temporary file is left, no CSV stands without its chart, the old file is whole.
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"1-portfolio.png"});
    if (!c.png_name_is_a_folder) {
      EXPECT_EQ(testing::read_file(png), "the chart of an earlier run");
    }
  }
}

// A gnuplot that names its PNG terminals, then does what `script` says with a chart's script.
class StandInGnuplot {
 public:
  explicit StandInGnuplot(const std::string& script) {
    const std::filesystem::path program = bin_.path() / "gnuplot";
    // Called with -e, the script lists the terminals. Otherwise it first drains its input, so the
    // program can send the whole chart script without hitting a closed pipe, and then runs the
    // case's own lines.
    testing::write_file(program,
                        "#!/bin/sh\n"
                        "if [ \"$1\" = -e ]; then echo 'png pngcairo'; exit 0; fi\n"
                        "cat >/dev/null\n" +
                            script);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // The old PATH is kept behind the new folder because the script itself still needs `cat`.
    path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin_.path().string() + ":" + path_).c_str(), 1);
  }
  ~StandInGnuplot() { ::setenv("PATH", path_.c_str(), 1); }
  StandInGnuplot(const StandInGnuplot&) = delete;
  StandInGnuplot& operator=(const StandInGnuplot&) = delete;

 private:
  testing::TempFolder bin_;
  std::string path_;
};

TEST(Program, AChartGnuplotDidNotFinishIsNotSaved) {
  // The first case prints 12 bytes, the 8 of the PNG signature and the 4 of IHDR, so neither exit
  // status 0 nor a right beginning is enough. In the third, `$$` is the script's own process id
  // and TERM is signal 15.
  const std::pair<const char*, std::string> cases[] = {
      {"printf '\\211PNG\\r\\n\\032\\nIHDR'\n",  // cut short, yet exit status 0
       "onmarket: gnuplot drew no whole PNG (12 bytes without the PNG signature and end)\n"},
      {"exit 1\n", "onmarket: gnuplot failed (exit status 1)\n"},
      {"kill -TERM $$\n", "onmarket: gnuplot was ended by signal 15\n"},
  };
  for (const auto& [script, error] : cases) {
    SCOPED_TRACE(script);
    const StandInGnuplot gnuplot(script);
    testing::TempFolder folder;
    const RunResult r =
        run(Args{"--results", ONMARKET_SAMPLE_RESULTS, "--save", folder.path().c_str()}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, error);
    EXPECT_TRUE(folder_entries(folder.path()).empty());
  }
}

TEST_F(SavedCharts, AFolderThatCannotBeUsedIsSaidPlainly) {
  testing::TempFolder folder;
  const std::filesystem::path file = folder.path() / "notes.txt";
  testing::write_file(file, "x");
  // The first path runs through a regular file, so no folder can be created below it. The second
  // names the file itself and gets its own message.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {file / "charts", "onmarket: cannot create the folder " + (file / "charts").string() +
                            " for --save: Not a directory\n"},
      {file, "onmarket: --save " + file.string() + ": is a file, not a folder\n"},
  };
  for (const auto& [save, message] : cases) {
    const RunResult r =
        run(Args{"--results", ONMARKET_SAMPLE_RESULTS, "--save", save.c_str()}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
  }
}

}  // namespace
}  // namespace onmarket
