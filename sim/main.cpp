// twssim: the TWS simulator as a program, for people, scripts and the demo.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/server.h"

namespace {

// A signal handler gets no context argument, so this is how the two handlers reach the server on
// main's stack. It is null before the server exists and again after run() returns, and the
// handlers then do nothing.
twssim::Server* g_server = nullptr;

// A flag or its value is wrong: said with the flag's name, and exit status 2.
class UsageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

extern "C" void on_signal(int) {
  if (g_server) g_server->stop();  // stop() only stores a flag and writes one byte to a pipe
}

extern "C" void on_reset_signal(int) {
  if (g_server) g_server->reset_from_signal();  // the same: a flag and one byte
}

// --help prints this and then scenario_help(). The defaults and ranges are repeated by hand from
// main and speed_factor(), so 86400000 here and kDayMs there, for example, have to change
// together.
const char* kUsage = R"(Usage: twssim [options]
A TWS simulator: speaks the TWS API (server version 193) on a TCP port, with a seeded market,
orders, fills and an account, driven by an optional JSON scenario.

Options:
  --port N             port to listen on, 0 to 65535 (default 7497; 0 picks a free port)
  --address A          address to bind (default 127.0.0.1; give 0.0.0.0 explicitly to open up)
  --scenario FILE      JSON scenario file (format below)
  --instruments FILE   JSON array of extra instruments (same keys as "instruments" below)
  --seed N             seed of the price process, a whole number (overrides the scenario)
  --tick-interval-ms N time between quote updates, 0 to 86400000 (0: as fast as the client
                       reads)
  --speed X            run a replay clock X times faster than the wall clock, from now
                       (above 0, at most 1000000)
  --start EPOCH        start the replay clock at this epoch second (default: now)
  --account ID         account id (default DU1234567)
  --record FILE        write every decoded client message as one JSON line: FILE is
                       created new (never through a symlink), or appended to when it is
                       a twssim recording already; anything else is refused
  --port-file FILE     write the bound port to FILE once listening (whole, by renaming;
                       a FILE that cannot be written stops the simulator)
  --exchange-rules     enforce trading sessions and board lots (as "exchange_rules" below;
                       default: every instrument trades all the time, in any size)
  --realism SEED       order reports vary as a live TWS varies them, seeded (as "realism"
                       below)
  --ib-limits          model IB's per-connection limits (as "limits": true below)
  --latency-ms LIST    answer after delays, e.g. contract_details=80,history=300,
                       first_tick=40,realtime_bar=20 (as "latency_ms" below)
  --list-instruments   print the instrument universe as JSON and exit
  --help               this text
Signals: SIGINT and SIGTERM stop; SIGUSR1 is TWS's nightly restart now: every client
dropped, connections refused for 5 s, then client ids in use (326) for 2 s.
Every option with a value also takes it as --option=VALUE. A bad option or value stops
with a message naming it and exit status 2.

)";

// A flag's value: "--flag VALUE" or "--flag=VALUE".
bool take(int& i, int argc, char** argv, const char* flag, std::string& out) {
  // Returns false and leaves out and i alone when argv[i] is some other option, so main can try
  // one flag after another.
  const std::string_view arg = argv[i];
  const std::size_t length = std::strlen(flag);
  // The '=' must follow the flag directly, which keeps flags that share a beginning apart: for
  // --port, the argument --port-file=p has '-' at that place and does not match. The size test
  // comes first so that arg[length] is within the text.
  if (arg.size() > length && arg.substr(0, length) == flag && arg[length] == '=') {
    // Only the '=' right after the flag splits, so --latency-ms=history=300 gives "history=300".
    out = std::string(arg.substr(length + 1));
  } else if (arg == flag) {
    if (i + 1 >= argc) throw UsageError(std::string(flag) + " needs a value");
    // Moves main's loop index past the value. The next argument is taken as it stands, even if it
    // looks like an option: "--port --seed" gives the port text "--seed", which whole_number()
    // then refuses.
    out = argv[++i];
  } else {
    return false;
  }
  // Main reads an empty string as "option not given", so an empty value has to stop here or it
  // would be silently ignored.
  if (out.empty()) throw UsageError(std::string(flag) + " needs a value");
  return true;
}

// The whole text as a whole number in [low, high]; the error names the flag and its range.
template <typename Number>
Number whole_number(const char* flag, const std::string& text, Number low, Number high) {
  Number value{};
  const char* end = text.data() + text.size();
  // from_chars skips no leading blanks and reports a number too large for the type as an error. It
  // stops at the first character it cannot use, so "7497x" is caught by stop != end.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || value < low || value > high) {
    throw UsageError(std::string(flag) + " wants a whole number from " + std::to_string(low) +
                     " to " + std::to_string(high) + ", not '" + text + "'");
  }
  return value;
}

double speed_factor(const std::string& text) {
  constexpr double kFastest = 1e6;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars also reads "inf" and "nan", hence the isfinite test. Fractions are fine: 0.5 runs
  // the clock at half speed.
  if (error != std::errc() || stop != end || !std::isfinite(value) || !(value > 0) ||
      value > kFastest) {
    throw UsageError(
        "--speed wants a number above 0 and at most 1000000 (times the wall clock), "
        "not '" +
        text + "'");
  }
  return value;
}

// Written beside the file and renamed, so a script waiting for it never reads half of it.
void write_port_file(const std::string& path, int port) {
  // The partial file lies in the same directory as the target, so the rename stays within one file
  // system, where it replaces the target in one step.
  const std::string partial = path + ".partial";
  // Either step failing leaves no partial file behind; errno is taken before the clean-up.
  const auto fail = [&] {
    const int code = errno;
    std::remove(partial.c_str());
    throw std::runtime_error("cannot write the port to --port-file " + path + ": " +
                             std::strerror(code));
  };
  {
    std::ofstream out(partial, std::ios::trunc);
    out << port << '\n';
    // Closing flushes the buffer, so a write that fails only then, on a full disk for instance,
    // shows in the stream's state before the rename.
    out.close();
    if (!out) fail();
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) fail();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Values are kept as text until the whole command line is read. Empty means not given, which a
    // number could not say, since 0 is a valid seed, tick interval and start.
    std::string port = "7497", address = "127.0.0.1", scenario_file, instruments_file, seed, tick,
                speed, start, account, record, port_file, latency, realism;
    bool list = false, exchange_rules = false, ib_limits = false;
    // An option given twice keeps its last value, because take() overwrites the string.
    for (int i = 1; i < argc; ++i) {
      if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
        std::cout << kUsage << twssim::scenario_help();
        return 0;
      }
      if (!std::strcmp(argv[i], "--list-instruments")) {
        list = true;
        continue;
      }
      if (!std::strcmp(argv[i], "--exchange-rules")) {
        exchange_rules = true;
        continue;
      }
      if (!std::strcmp(argv[i], "--ib-limits")) {
        ib_limits = true;
        continue;
      }
      // The chain stops at the first flag that matches, so one argument sets one string.
      if (take(i, argc, argv, "--port", port) || take(i, argc, argv, "--address", address) ||
          take(i, argc, argv, "--scenario", scenario_file) ||
          take(i, argc, argv, "--instruments", instruments_file) ||
          take(i, argc, argv, "--seed", seed) || take(i, argc, argv, "--tick-interval-ms", tick) ||
          take(i, argc, argv, "--speed", speed) || take(i, argc, argv, "--start", start) ||
          take(i, argc, argv, "--account", account) || take(i, argc, argv, "--record", record) ||
          take(i, argc, argv, "--port-file", port_file) ||
          take(i, argc, argv, "--latency-ms", latency) || take(i, argc, argv, "--realism", realism))
        continue;
      throw UsageError(std::string("unknown option ") + argv[i] + " (see --help)");
    }

    twssim::ServerOptions options;
    options.address = address;
    options.port = whole_number<int>("--port", port, 0, 65535);
    options.keep_recording = false;  // only --record keeps them, in its file
    // The scenario is loaded before any override below, so a flag wins over the file wherever it
    // stands on the command line.
    if (!scenario_file.empty()) options.scenario = twssim::Scenario::from_file(scenario_file);
    // A reference into options: what is written through it reaches the server when options is
    // moved below, and it must not be read after that move.
    auto& s = options.scenario;
    if (!instruments_file.empty()) {
      const nlohmann::json extra = twssim::read_json_file(instruments_file, "--instruments file");
      if (!extra.is_array()) {
        throw std::runtime_error("--instruments file " + instruments_file +
                                 " must hold a JSON array of instruments");
      }
      // The extra entries go behind the scenario's own, and the joined array runs through
      // Scenario::from_json, so both sources are read by the same parser.
      nlohmann::json j = nlohmann::json::object();
      j["instruments"] = s.instruments;
      for (const auto& e : extra) j["instruments"].push_back(e);
      try {
        s.instruments = twssim::Scenario::from_json(j).instruments;
      } catch (const std::exception& e) {
        throw std::runtime_error("--instruments file " + instruments_file + ": " + e.what());
      }
    }
    if (!seed.empty()) {
      s.seed =
          whole_number<std::uint64_t>("--seed", seed, 0, std::numeric_limits<std::uint64_t>::max());
    }
    if (!tick.empty()) {
      constexpr long long kDayMs = 86'400'000;
      s.tick_interval =
          std::chrono::milliseconds(whole_number<long long>("--tick-interval-ms", tick, 0, kDayMs));
    }
    if (!speed.empty()) {
      s.replay_speed = speed_factor(speed);
      // A start time set by the scenario is kept; otherwise the replay begins at the current whole
      // second.
      if (!s.replay_start)
        s.replay_start = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    }
    // Handled after --speed so that an explicit start replaces the one filled in there.
    if (!start.empty()) {
      constexpr long long kLastSecondOf9999 = 253'402'300'799;
      s.replay_start = whole_number<long long>("--start", start, 0, kLastSecondOf9999);
    }
    if (!realism.empty()) {
      s.realism = whole_number<std::uint64_t>("--realism", realism, 0,
                                              std::numeric_limits<std::uint64_t>::max());
    }
    if (!account.empty()) s.account.id = account;
    if (!record.empty()) s.record_path = record;
    // This flag and --ib-limits can only switch a rule on; without them the scenario's setting
    // stands.
    if (exchange_rules) s.exchange_rules = true;
    if (ib_limits) s.limits = twssim::Limits::ib();
    if (!latency.empty()) {
      try {
        s.latency = twssim::parse_latency(latency, s.latency);
      } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--latency-ms: ") + e.what());
      }
    }

    // Comes after all options are applied, so the list includes instruments from the scenario and
    // the --instruments file, and a bad value still stops the program. No server is built, so no
    // port is bound.
    if (list) {
      auto universe = twssim::builtin_universe();
      twssim::extend_universe(universe, s.instruments);
      nlohmann::json out = nlohmann::json::array();
      for (const auto& i : universe) out.push_back(twssim::to_json(i));
      std::cout << out.dump(2) << std::endl;
      return 0;
    }

    twssim::Server server(std::move(options));
    // Set before the handlers are installed, so that they find the server from the first signal
    // on.
    g_server = &server;
    // Without SA_RESTART, so a signal also cuts short whatever call the loop is waiting in.
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = on_reset_signal;
    sigaction(SIGUSR1, &action, nullptr);
    // Writing to a socket whose client has gone would otherwise end the process; with the signal
    // ignored the write fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Uses the server's own port, since --port 0 leaves the choice to the system. The handlers are
    // already in place, so a script may signal as soon as it sees the file.
    if (!port_file.empty()) write_port_file(port_file, server.port());
    std::printf("twssim listening on %s:%d\n", server.address().c_str(), server.port());
    // Standard output to a pipe or file is fully buffered; without the flush a script waiting for
    // this line would not see it while the simulator runs.
    std::fflush(stdout);
    server.run();
    // Cleared while the server still exists, so a late signal does not reach a destroyed object.
    g_server = nullptr;
    std::printf("twssim stopped\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "twssim: %s\n", e.what());
    return 2;
  }
}
