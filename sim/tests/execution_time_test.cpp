// Execution times in both forms TWS writes, chosen as TWS's setting is: the zone's
// ("20270103 12:00:00 Asia/Hong_Kong") or UTC's ("20270103-04:00:00"), live and in
// reqExecutions alike.
#include <gtest/gtest.h>

#include <string>

#include "sim/tests/sim_test.h"

namespace twssim {
namespace {

using namespace std::chrono_literals;
using testing::contract;
using testing::Json;

constexpr std::int64_t kSunday = 1'798'948'800;  // 2027-01-03 04:00:00 UTC

TEST_F(SimTest, ExecutionTimesInTheZoneOrInUtcAsTheScenarioChooses) {
  const struct {
    const char* form;
    const char* prefix;  // to the ten seconds: the clock runs on meanwhile
    std::size_t length;
  } rows[] = {{"zone", "20270103 12:00:0", 32}, {"utc", "20270103-04:00:0", 17}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.form);
    Scenario s = Scenario::from_json(Json{{"execution_times", row.form}});
    s.replay_start = kSunday;
    start(std::move(s));
    auto c = connect(1);
    c->client().placeOrder(1, contract("AAPL", "STK", "SMART", "USD"), order("BUY", "MKT", 1));
    ASSERT_EQ(c->events().wait("execDetails").size(), 1u);
    c->client().reqExecutions(3, tws::ExecutionFilter{});
    const auto all = c->events().wait("execDetails", 2);
    ASSERT_EQ(all.size(), 2u);
    for (const auto& e : all) {
      const std::string t = e["time"];
      EXPECT_EQ(t.rfind(row.prefix, 0), 0u) << t;
      EXPECT_EQ(t.size(), row.length) << t;
    }
    server->stop();
    server.reset();
  }
  EXPECT_THROW(Scenario::from_json(Json{{"execution_times", "local"}}), std::invalid_argument);
}

}  // namespace
}  // namespace twssim
