#include "plugins/analysis/onmarket/gnuplot.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/number_text.h"

extern char** environ;

namespace onmarket {
namespace {

constexpr const char* kGnuplot = "gnuplot";
constexpr int kMaxAxisLabels = 24;
constexpr std::size_t kMinLeftMargin = 12;  // characters; fits axis numbers such as -1.5e+06

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw ChartError(std::string("pipe: ") + std::strerror(errno));
  Pipe p;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return p;
}

// Writing to a gnuplot that has already quit must come back as EPIPE, not kill the program
// with SIGPIPE; a SIGPIPE raised meanwhile is taken off this thread before it is unblocked.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
  }
  ~SigpipeBlocked() {
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec no_wait{0, 0};
        while (sigtimedwait(&sigpipe_, nullptr, &no_wait) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t sigpipe_{}, previous_{};
  bool was_pending_ = false;
};

struct ProcessResult {
  int exit_status = 0;
  int signal = 0;  // the signal that ended it, 0 when it exited
  std::string output;
};

// Starts `args` (searched on PATH, no shell), writes `input` to its standard input and, when
// asked, collects its standard output. Throws ChartError when it cannot start.
ProcessResult run_process(const std::vector<std::string>& args, std::string_view input,
                          bool capture_output) {
  Pipe in = make_pipe();
  Pipe out;
  if (capture_output) out = make_pipe();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  if (capture_output) posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw ChartError(std::string("cannot start ") + args[0] + ": " + std::strerror(spawned));
  }
  in.read.reset();
  out.write.reset();

  {
    SigpipeBlocked guard;
    std::size_t written = 0;
    while (written < input.size()) {
      const ssize_t n = ::write(in.write.get(), input.data() + written, input.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;  // the child quit early; its exit status tells why
      written += static_cast<std::size_t>(n);
    }
    in.write.reset();
  }

  ProcessResult result;
  if (capture_output) {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::read(out.read.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw ChartError(std::string("waitpid: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// 0 is opaque in gnuplot's "#AARRGGBB".
std::string colour_with_opacity(const SeriesStyle& style) {
  // Rounded as opacity, not as 1 - opacity, whose floating-point error would tip 25.5 down.
  const long transparency = 255 - std::lround(std::clamp(style.opacity, 0.0, 1.0) * 255.0);
  char alpha[3];
  std::snprintf(alpha, sizeof alpha, "%02lX", std::clamp(transparency, 0L, 255L));
  return "#" + std::string(alpha) + std::string(style.colour.substr(1));
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

std::optional<std::vector<std::string>> gnuplot_terminals() {
  ProcessResult result;
  try {
    result = run_process({kGnuplot, "-e", "set print '-'; print GPVAL_TERMINALS"}, "", true);
  } catch (const ChartError&) {
    return std::nullopt;
  }
  if (result.exit_status != 0 || result.signal != 0) return std::nullopt;
  std::vector<std::string> names;
  std::istringstream words(result.output);
  for (std::string name; words >> name;) names.push_back(name);
  return names;
}

std::optional<std::string> pick_png_terminal(const std::vector<std::string>& offered) {
  for (const char* name : {"pngcairo", "png"}) {
    if (std::find(offered.begin(), offered.end(), name) != offered.end()) return name;
  }
  return std::nullopt;
}

std::optional<std::string> pick_window_terminal(const std::vector<std::string>& offered) {
  for (const char* name : {"qt", "wxt", "x11"}) {
    if (std::find(offered.begin(), offered.end(), name) != offered.end()) return name;
  }
  return std::nullopt;
}

std::string gnuplot_quote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "''";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      quoted += ' ';
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string gnuplot_script(const Chart& chart, const Terminal& terminal) {
  std::ostringstream s;
  // noenhanced everywhere: column names hold '_', which enhanced text would make subscripts.
  if (terminal.png) {
    const std::string path = terminal.png->string();
    if (has_control_character(path)) {
      throw ChartError("output path has a control character: " + gnuplot_quote(path));
    }
    s << "set terminal " << terminal.name << (terminal.name == "png" ? " truecolor" : "")
      << " noenhanced size 1280,720\n";
    s << "set output " << gnuplot_quote(path) << "\n";
  } else {
    s << "set terminal " << terminal.name << " noenhanced size 1200,700 title "
      << gnuplot_quote(chart.title) << "\n";
  }
  s << "set termoption noenhanced\n";
  s << "set title " << gnuplot_quote(chart.title) << "\n";
  s << "set xlabel " << gnuplot_quote(chart.x_label) << "\n";
  s << "set key outside right top\n";
  s << "set grid\n";

  const std::size_t n = chart.x_values.size();
  // Every label at 60 degrees stays readable only up to a few dozen; show every step-th.
  const std::size_t step = std::max<std::size_t>(1, (n + kMaxAxisLabels - 1) / kMaxAxisLabels);
  s << "set xtics rotate by " << kLabelRotationDegrees << " right (";
  for (std::size_t i = 0; i < n; i += step) {
    s << (i == 0 ? "" : ", ") << gnuplot_quote(chart.x_values[i]) << " " << i;
  }
  s << ")\n";
  // Labels hang down and left of their tick, half their length across at 60 degrees; the
  // first one must fit the left margin, which also holds the vertical axis numbers.
  if (n > 0) {
    const std::size_t reach = (chart.x_values.front().size() + 1) / 2 + 2;
    s << "set lmargin " << std::max<std::size_t>(kMinLeftMargin, reach) << "\n";
  }
  if (n > 1) {
    s << "set xrange [0:" << n - 1 << "]\n";
  } else {
    s << "set xrange [-1:1]\n";
  }

  const bool secondary =
      std::any_of(chart.series.begin(), chart.series.end(),
                  [](const Series& series) { return series.axis == Axis::Secondary; });
  if (secondary) s << "set ytics nomirror\nset y2tics\n";

  // Only numbers in the block, so no line of it can end it early.
  s << "$data << EOD\n";
  for (std::size_t i = 0; i < n; ++i) {
    s << i;
    for (const Series& series : chart.series) s << ' ' << format_number(series.values.at(i));
    s << '\n';
  }
  s << "EOD\n";

  s << "plot ";
  for (std::size_t k = 0; k < chart.series.size(); ++k) {
    const Series& series = chart.series[k];
    s << (k == 0 ? "" : ", ") << "$data using 1:" << k + 2
      << (series.axis == Axis::Secondary ? " axes x1y2" : "") << " with "
      << (n > 1 ? "lines" : "linespoints") << " linewidth 2 linecolor rgb "
      << gnuplot_quote(colour_with_opacity(series.style)) << " title "
      << gnuplot_quote(series.label);
  }
  s << "\n";
  if (terminal.png) {
    s << "unset output\n";
  } else {
    s << "pause mouse close\n";
  }
  return s.str();
}

void run_gnuplot(std::string_view script) {
  const ProcessResult result = run_process({kGnuplot}, script, false);
  if (result.signal != 0) {
    throw ChartError("gnuplot was ended by signal " + std::to_string(result.signal));
  }
  if (result.exit_status != 0) {
    throw ChartError("gnuplot failed (exit status " + std::to_string(result.exit_status) + ")");
  }
}

}  // namespace onmarket
