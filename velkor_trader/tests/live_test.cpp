#include "velkor_trader/live.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace velkor_trader {
namespace {

// Containers and callers move handles around all the time (vector growth, std::move into
// a table); the handle left behind must still reach the record, never a null state.
TEST(Live, MovedFromHandleStillReachesTheSameRecord) {
  Live<std::string> original(std::string("working"));

  Live<std::string> constructed(std::move(original));
  EXPECT_TRUE(original.same_record(constructed));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(original.get(), "working");

  Live<std::string> assigned;
  assigned = std::move(constructed);
  EXPECT_TRUE(constructed.same_record(assigned));  // NOLINT(bugprone-use-after-move)

  // Every entry point works on the moved-from handles and lands in the one record.
  original.set("filled");
  EXPECT_EQ(assigned.get(), "filled");
  constructed.update([](std::string& s) { s += "!"; });
  EXPECT_EQ(original.read([](const std::string& s) { return s.size(); }), 7u);
  EXPECT_EQ(assigned.get(), "filled!");
}

TEST(Live, HandlesSurviveVectorGrowthAndSelfMove) {
  std::vector<Live<int>> table;
  Live<int> first(1);
  table.push_back(first);
  for (int i = 0; i < 100; ++i) table.emplace_back(i);  // reallocations move the handles
  table[0].set(42);
  EXPECT_EQ(first.get(), 42);

  Live<int>& alias = first;
  first = std::move(alias);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(first.get(), 42);
  EXPECT_TRUE(first.same_record(table[0]));
}

}  // namespace
}  // namespace velkor_trader
