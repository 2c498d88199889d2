// Small pieces that the gateway's tests, benchmarks, fuzzers and soak share without
// GoogleTest: the simulator's description of an SEHK stock, the settings that point a
// gateway at a simulator, the epoch second of a local clock reading, and the process's
// resident memory and threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "velkor_trader/datetime.h"
#include "velkor_trader/options.h"

namespace brokerlink::testing {

// An SEHK stock as twssim's `instruments` list takes it; callers add what they need
// (min_tick, base_price, trading_hours, ...).
inline nlohmann::json sehk_stock_instrument(const std::string& symbol, long con_id) {
  return {{"con_id", con_id},           {"symbol", symbol},
          {"sec_type", "STK"},          {"exchange", "SEHK"},
          {"primary_exchange", "SEHK"}, {"currency", "HKD"},
          {"local_symbol", symbol},     {"trading_class", symbol},
          {"market_name", symbol},      {"time_zone_id", "Asia/Hong_Kong"}};
}

// Gateway settings that point at a simulator (or a relay in front of one) on loopback.
inline velkor_trader::Options sim_settings(int port, int client_id = 1,
                                           const std::string& account = "DU1234567") {
  velkor_trader::Options ib;
  ib.set("host", "127.0.0.1");
  ib.set("port", port);
  ib.set("clientid", client_id);
  ib.set("broker_account", account);
  return ib;
}

// The epoch second at which the host's clock reads `local` (a few rounds of the host
// zone's offset settle it, also across a change of offset).
inline std::int64_t epoch_of_local(velkor_trader::DateTime local) {
  using std::chrono::seconds;
  auto guess = std::chrono::duration_cast<seconds>(local.time_since_epoch());
  for (int i = 0; i < 3; ++i) {
    const auto offset = std::chrono::duration_cast<seconds>(
        velkor_trader::local_from_utc(std::chrono::sys_seconds(guess)).time_since_epoch() - guess);
    guess = std::chrono::duration_cast<seconds>(local.time_since_epoch()) - offset;
  }
  return guess.count();
}

// A number of /proc/self/status ("VmRSS:" in kB, "Threads:"); -1 where it does not tell.
inline long proc_status_number(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

inline long resident_kb() {
  return proc_status_number("VmRSS:");
}
inline int thread_count() {
  return static_cast<int>(proc_status_number("Threads:"));
}

}  // namespace brokerlink::testing
