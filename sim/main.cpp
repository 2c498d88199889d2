// twssim: the TWS simulator as a program, for people, scripts and the demo.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/server.h"

namespace {

twssim::Server* g_server = nullptr;

extern "C" void on_signal(int) {
  if (g_server) g_server->stop();  // stop() only stores a flag and writes one byte to a pipe
}

const char* kUsage = R"(Usage: twssim [options]
A TWS simulator: speaks the TWS API (server version 193) on a TCP port, with a seeded market,
orders, fills and an account, driven by an optional JSON scenario.

Options:
  --port N             port to listen on (default 7497; 0 picks a free port)
  --address A          address to bind (default 127.0.0.1; give 0.0.0.0 explicitly to open up)
  --scenario FILE      JSON scenario file (format below)
  --instruments FILE   JSON array of extra instruments (same keys as "instruments" below)
  --seed N             seed of the price process (overrides the scenario)
  --tick-interval-ms N time between quote updates (0: as fast as the client reads)
  --speed X            run a replay clock X times faster than the wall clock, from now
  --start EPOCH        start the replay clock at this epoch second (default: now)
  --account ID         account id (default DU1234567)
  --record FILE        write every decoded client message as one JSON line
  --port-file FILE     write the bound port to FILE once listening
  --list-instruments   print the instrument universe as JSON and exit
  --help               this text

)";

bool take(int& i, int argc, char** argv, const char* flag, std::string& out) {
  if (std::strcmp(argv[i], flag) != 0) return false;
  if (i + 1 >= argc) throw std::invalid_argument(std::string(flag) + " needs a value");
  out = argv[++i];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string port = "7497", address = "127.0.0.1", scenario_file, instruments_file, seed, tick,
                speed, start, account, record, port_file;
    bool list = false;
    for (int i = 1; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
        std::cout << kUsage << twssim::scenario_help();
        return 0;
      }
      if (!std::strcmp(argv[i], "--list-instruments")) {
        list = true;
        continue;
      }
      if (take(i, argc, argv, "--port", port) || take(i, argc, argv, "--address", address) ||
          take(i, argc, argv, "--scenario", scenario_file) ||
          take(i, argc, argv, "--instruments", instruments_file) ||
          take(i, argc, argv, "--seed", seed) || take(i, argc, argv, "--tick-interval-ms", tick) ||
          take(i, argc, argv, "--speed", speed) || take(i, argc, argv, "--start", start) ||
          take(i, argc, argv, "--account", account) || take(i, argc, argv, "--record", record) ||
          take(i, argc, argv, "--port-file", port_file))
        continue;
      throw std::invalid_argument(std::string("unknown option ") + argv[i] + " (see --help)");
    }

    twssim::ServerOptions options;
    options.address = address;
    options.port = std::stoi(port);
    options.keep_recording = false;  // only --record keeps them, in its file
    if (!scenario_file.empty()) options.scenario = twssim::Scenario::from_file(scenario_file);
    auto& s = options.scenario;
    if (!instruments_file.empty()) {
      std::ifstream in(instruments_file);
      if (!in) throw std::runtime_error("cannot open " + instruments_file);
      nlohmann::json extra;
      in >> extra;
      nlohmann::json j = nlohmann::json::object();
      j["instruments"] = s.instruments;
      for (const auto& e : extra) j["instruments"].push_back(e);
      s.instruments = twssim::Scenario::from_json(j).instruments;
    }
    if (!seed.empty()) s.seed = std::stoull(seed);
    if (!tick.empty()) s.tick_interval = std::chrono::milliseconds(std::stoll(tick));
    if (!speed.empty()) {
      s.replay_speed = std::stod(speed);
      if (!(s.replay_speed > 0)) throw std::invalid_argument("--speed must be greater than 0");
      if (!s.replay_start)
        s.replay_start = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    }
    if (!start.empty()) s.replay_start = std::stoll(start);
    if (!account.empty()) s.account.id = account;
    if (!record.empty()) s.record_path = record;

    if (list) {
      auto universe = twssim::builtin_universe();
      twssim::extend_universe(universe, s.instruments);
      nlohmann::json out = nlohmann::json::array();
      for (const auto& i : universe) out.push_back(twssim::to_json(i));
      std::cout << out.dump(2) << std::endl;
      return 0;
    }

    twssim::Server server(std::move(options));
    g_server = &server;
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::signal(SIGPIPE, SIG_IGN);
    if (!port_file.empty()) std::ofstream(port_file) << server.port() << '\n';
    std::printf("twssim listening on %s:%d\n", server.address().c_str(), server.port());
    std::fflush(stdout);
    server.run();
    g_server = nullptr;
    std::printf("twssim stopped\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twssim: %s\n", e.what());
    return 2;
  }
}
