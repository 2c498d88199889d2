/*
 * Checks that the results folder is found by climbing four folders up from the program file, and
 * that the running program can locate its own file.
 */
#include "plugins/analysis/onmarket/results_path.h"

#include <gtest/gtest.h>

#include "plugins/analysis/onmarket/input_error.h"

namespace onmarket {
namespace {

TEST(ResultsPath, FourthEnclosingFolderOfTheProgramFile) {
  // From /a/b/c/onmarket the climb goes c, b, a, root, giving /results. Dot parts are resolved
  // first, or they would count as folders.
  const std::pair<const char*, const char*> cases[] = {
      {"/work/main/build/onm/plugins/analysis/onmarket/onmarket", "/work/main/build/onm/results"},
      {"/opt/brokerlink/plugins/analysis/onmarket/onmarket", "/opt/brokerlink/results"},
      {"/home/me/project/velkor_trader/plugins/analysis/onmarket.py", "/home/me/project/results"},
      {"/a/b/c/onmarket", "/results"},
      {"/a/./b/c/d/../d/onmarket", "/a/results"},
  };
  for (const auto& [program, results] : cases) {
    EXPECT_EQ(results_path_for(program), std::filesystem::path(results)) << program;
  }
}

TEST(ResultsPath, TooFewFoldersIsAnError) {
  // /a/b/onmarket has only three: b, a and the root.
  for (const char* program : {"/a/b/onmarket", "/onmarket", "onmarket"}) {
    EXPECT_THROW(results_path_for(program), InputError) << program;
  }
}

TEST(ResultsPath, RunningProgramIsThisTestBinary) {
  const std::filesystem::path file = running_program_file();
  EXPECT_TRUE(file.is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
  // Renaming the test binary breaks this check.
  EXPECT_EQ(file.filename(), "onmarket_tests");
}

}  // namespace
}  // namespace onmarket
