// The soak at full size: 50 securities streaming quotes and 5-second bars on a replay clock
// 60 times the wall clock, an order every second (market, marketable limit, resting limit,
// cancel) and account requests, for three minutes by default. Prints progress, then the
// counts: orders, executions twssim sent, framework deals, mismatches (must be 0), and the
// resident set and thread count at start and end. Exits 1 on any mismatch.
// With a reset period twssim restarts every that many seconds (a simulated night at the
// replay speed given), the gateway reconnecting; the resident set is printed per night.
//   brokerlink_soak_bench [seconds] [securities] [reset every s] [replay speed]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gateways/ib/brokerlink/tests/soak.h"

int main(int argc, char** argv) {
  brokerlink::soak::SoakOptions options;
  options.duration = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 180);
  options.securities = argc > 2 ? std::atoi(argv[2]) : 50;
  if (argc > 3) options.reset_every = std::chrono::seconds(std::atoi(argv[3]));
  if (argc > 4) options.replay_speed = std::atof(argv[4]);
  options.progress = [](std::string_view line) {
    std::printf("  %.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stdout);
  };
  std::printf("soak: %d securities, %lld s, an order every %lld ms, replay x%g\n",
              options.securities, static_cast<long long>(options.duration.count() / 1000),
              static_cast<long long>(options.order_every.count()), options.replay_speed);
  const auto r = brokerlink::soak::run_soak(options);
  for (const auto& n : r.notes) std::printf("  ! %s\n", n.c_str());
  std::printf("orders=%ld cancels=%ld executions=%ld deals=%ld mismatches=%ld\n", r.orders,
              r.cancels, r.executions, r.deals, r.mismatches);
  std::printf(
      "repeated_executions=%ld repeated_positions=%ld account_requests=%ld account_misses=%ld "
      "failed_calls=%ld\n",
      r.repeated_executions, r.repeated_positions, r.account_requests, r.account_misses,
      r.failed_calls);
  std::printf("rss_kb start=%ld end=%ld threads start=%d end=%d seconds=%.1f\n", r.rss_start_kb,
              r.rss_end_kb, r.threads_start, r.threads_end, r.seconds);
  if (r.resets > 0) {
    std::printf("resets=%ld reconciliations=%ld outage_calls=%ld\n", r.resets, r.reconciliations,
                r.outage_calls);
    for (std::size_t n = 0; n < r.rss_by_night_kb.size(); ++n)
      std::printf("night %zu: rss_kb=%ld threads=%d\n", n + 1, r.rss_by_night_kb[n],
                  r.threads_by_night[n]);
    if (r.reconciliations != r.resets) return 1;
  }
  return r.mismatches == 0 && r.failed_calls == 0 ? 0 : 1;
}
