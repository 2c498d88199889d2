#include "plugins/analysis/onmarket/gnuplot.h"

#include <fcntl.h>
#include <poll.h>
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

#include "plugins/analysis/onmarket/bar_time.h"
#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/number_text.h"

extern char** environ;

namespace onmarket {
namespace {

constexpr const char* kGnuplot = "gnuplot";
constexpr std::size_t kMaxAxisLabels = 24;
constexpr int kPngWidth = 1280, kPngHeight = 720;
// More than the plot area has pixel columns in a PNG or a window, so thinning is not seen.
constexpr std::size_t kPlotColumns = 1280;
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

  // The script goes in while the output comes out: gnuplot may write a whole PNG before it
  // has read the end of its script, and neither pipe may fill up waiting for the other.
  ProcessResult result;
  {
    SigpipeBlocked guard;
    if (!input.empty()) ::fcntl(in.write.get(), F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    if (input.empty()) in.write.reset();
    char buffer[65536];
    while (in.write.get() >= 0 || (capture_output && out.read.get() >= 0)) {
      pollfd fds[2];
      nfds_t count = 0;
      if (in.write.get() >= 0) fds[count++] = pollfd{in.write.get(), POLLOUT, 0};
      if (capture_output && out.read.get() >= 0) fds[count++] = pollfd{out.read.get(), POLLIN, 0};
      if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        throw ChartError(std::string("poll: ") + std::strerror(errno));
      }
      for (nfds_t k = 0; k < count; ++k) {
        if (fds[k].revents == 0) continue;
        if (fds[k].fd == in.write.get()) {
          const ssize_t n = ::write(in.write.get(), input.data() + written, input.size() - written);
          if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
          if (n < 0) {
            in.write.reset();  // the child quit early; its exit status tells why
            continue;
          }
          written += static_cast<std::size_t>(n);
          if (written == input.size()) in.write.reset();
        } else {
          const ssize_t n = ::read(out.read.get(), buffer, sizeof buffer);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            out.read.reset();
            continue;
          }
          result.output.append(buffer, static_cast<std::size_t>(n));
        }
      }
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

bool is_png_terminal(std::string_view name) {
  return name == "pngcairo" || name == "png";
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

std::vector<std::size_t> pixel_extremes(const std::vector<double>& values, std::size_t columns) {
  const std::size_t n = values.size();
  std::vector<std::size_t> kept;
  if (columns == 0 || n <= 4 * columns) {
    kept.resize(n);
    for (std::size_t i = 0; i < n; ++i) kept[i] = i;
    return kept;
  }
  kept.reserve(4 * columns);
  for (std::size_t column = 0; column < columns; ++column) {
    const std::size_t begin = column * n / columns;
    const std::size_t end = (column + 1) * n / columns;
    std::size_t low = begin, high = begin;
    for (std::size_t i = begin + 1; i < end; ++i) {
      if (values[i] < values[low]) low = i;
      if (values[i] > values[high]) high = i;
    }
    // In index order, so the line still runs left to right through every extreme.
    std::size_t points[] = {begin, std::min(low, high), std::max(low, high), end - 1};
    for (const std::size_t i : points) {
      if (kept.empty() || kept.back() < i) kept.push_back(i);
    }
  }
  return kept;
}

AxisLayout fit_axis(double low, double high, double band_low, double band_high) {
  if (!(high > low)) {
    // A flat line: give it room around its value so it sits inside the band.
    const double pad = std::max(std::abs(low) * 0.01, 1.0);
    low -= pad;
    high += pad;
  }
  AxisLayout axis;
  const double span = (high - low) / (band_high - band_low);
  axis.low = low - band_low * span;
  axis.high = axis.low + span;
  // Ticks at a 1, 2, 2.5 or 5 step, only across the data's band, four to five of them.
  const double rough = (high - low) / 5;
  const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
  axis.tick_step = magnitude * 10;
  for (const double nice : {1.0, 2.0, 2.5, 5.0}) {
    if (nice * magnitude >= rough) {
      axis.tick_step = nice * magnitude;
      break;
    }
  }
  axis.first_tick = std::ceil(low / axis.tick_step) * axis.tick_step;
  axis.last_tick = std::floor(high / axis.tick_step) * axis.tick_step;
  return axis;
}

namespace {

// Round steps between time labels, in seconds, and in bars when the times are not clock times.
constexpr long long kTimeSteps[] = {1,     2,     5,     10,    15,     30,    60,
                                    120,   300,   600,   900,   1800,   3600,  7200,
                                    10800, 21600, 43200, 86400, 172800, 604800};

// Seconds of a bar time with a time of day, on one scale; nullopt for other texts.
std::optional<long long> bar_seconds(std::string_view text) {
  const auto time = parse_bar_time(text);
  if (!time || !time->second_of_day) return std::nullopt;
  return time->day.value_or(0) * 86400 + *time->second_of_day;
}

}  // namespace

std::vector<TimeTick> time_ticks(const std::vector<std::string>& x_values, std::string_view day,
                                 std::size_t max_labels) {
  const std::size_t n = x_values.size();
  max_labels = std::max<std::size_t>(max_labels, 2);
  // The day stands in the title; labels of that day show only the time.
  const bool one_day =
      !day.empty() && std::all_of(x_values.begin(), x_values.end(), [&](const std::string& x) {
        return time_of_day(x, day).size() != x.size();
      });
  const auto label = [&](std::size_t i) {
    return std::string(one_day ? time_of_day(x_values[i], day) : std::string_view(x_values[i]));
  };

  std::vector<long long> seconds;
  seconds.reserve(n);
  for (const std::string& x : x_values) {
    const auto t = bar_seconds(x);
    if (!t || (!seconds.empty() && *t < seconds.back())) break;
    seconds.push_back(*t);
  }
  std::vector<TimeTick> ticks;
  if (n > 1 && seconds.size() == n && seconds.back() > seconds.front()) {
    // Clock times: a label at the first bar at or after each round time.
    const long long span = seconds.back() - seconds.front();
    long long step = kTimeSteps[std::size(kTimeSteps) - 1];
    for (const long long candidate : kTimeSteps) {
      if (span / candidate < static_cast<long long>(max_labels)) {
        step = candidate;
        break;
      }
    }
    const long long first = (seconds.front() + step - 1) / step * step;
    for (long long t = first; t <= seconds.back(); t += step) {
      const auto at = static_cast<std::size_t>(std::lower_bound(seconds.begin(), seconds.end(), t) -
                                               seconds.begin());
      if (ticks.empty() || ticks.back().index < at) ticks.push_back(TimeTick{at, label(at)});
    }
    // Whole minutes read better without ":00".
    const bool whole_minutes = std::all_of(ticks.begin(), ticks.end(), [](const TimeTick& tick) {
      return tick.label.size() >= 8 && tick.label.ends_with(":00") &&
             tick.label[tick.label.size() - 6] == ':';
    });
    if (whole_minutes) {
      for (TimeTick& tick : ticks) tick.label.resize(tick.label.size() - 3);
    }
    return ticks;
  }
  std::size_t step = (n + max_labels - 1) / max_labels;
  for (const long long candidate : kTimeSteps) {
    if (static_cast<std::size_t>(candidate) >= step) {
      step = static_cast<std::size_t>(candidate);
      break;
    }
  }
  step = std::max<std::size_t>(step, 1);
  for (std::size_t i = 0; i < n; i += step) ticks.push_back(TimeTick{i, label(i)});
  return ticks;
}

std::string gnuplot_script(const Chart& chart, const Terminal& terminal) {
  std::ostringstream s;
  // noenhanced everywhere: column names hold '_', which enhanced text would make subscripts.
  s << "set encoding utf8\n";
  const bool png = is_png_terminal(terminal.name);
  if (png) {
    s << "set terminal " << terminal.name << (terminal.name == "png" ? " truecolor" : "")
      << " noenhanced size " << kPngWidth << "," << kPngHeight << "\n";
    if (terminal.png) {
      const std::string path = terminal.png->string();
      if (has_control_character(path)) {
        throw ChartError("output path has a control character: " + gnuplot_quote(path));
      }
      s << "set output " << gnuplot_quote(path) << "\n";
    } else {
      s << "set output\n";  // standard output
    }
  } else {
    s << "set terminal " << terminal.name << " noenhanced size 1200,700 title "
      << gnuplot_quote(chart.title) << "\n";
  }
  s << "set termoption noenhanced\n";
  s << "set title " << gnuplot_quote(chart.title);
  if (!chart.subtitle.empty()) s << " . \"\\n\" . " << gnuplot_quote(chart.subtitle);
  s << "\n";
  s << "set xlabel " << gnuplot_quote(chart.x_label) << "\n";
  s << "set ylabel " << gnuplot_quote(chart.y_label) << "\n";
  s << "set key outside right top\n";
  s << "set grid\n";

  const std::size_t n = chart.x_values.size();
  const std::vector<TimeTick> ticks = time_ticks(chart.x_values, chart.day, kMaxAxisLabels);
  s << "set xtics rotate by " << kLabelRotationDegrees << " right (";
  for (std::size_t k = 0; k < ticks.size(); ++k) {
    s << (k == 0 ? "" : ", ") << gnuplot_quote(ticks[k].label) << " " << ticks[k].index;
  }
  s << ")\n";
  // Labels hang down and left of their tick, half their length across at 60 degrees; the
  // first one must fit the left margin, which also holds the vertical axis numbers.
  if (!ticks.empty()) {
    const std::size_t reach = (ticks.front().label.size() + 1) / 2 + 2;
    s << "set lmargin " << std::max<std::size_t>(kMinLeftMargin, reach) << "\n";
  }
  if (n > 1) {
    s << "set xrange [0:" << n - 1 << "]\n";
  } else {
    s << "set xrange [-1:1]\n";
  }

  // Ranges from every value, not only the drawn ones; the extremes are drawn anyway.
  const auto range_of = [&](Axis axis) {
    std::optional<std::pair<double, double>> range;
    for (const Series& series : chart.series) {
      if (series.axis != axis || series.values.empty()) continue;
      const auto [low, high] = std::minmax_element(series.values.begin(), series.values.end());
      if (!range) range.emplace(*low, *high);
      range->first = std::min(range->first, *low);
      range->second = std::max(range->second, *high);
    }
    return range;
  };
  const auto primary = range_of(Axis::Primary);
  const auto secondary = range_of(Axis::Secondary);
  const auto put_axis = [&](const char* name, const AxisLayout& axis, std::string_view extra) {
    s << "set " << name << "range [" << format_number(axis.low) << ":" << format_number(axis.high)
      << "]\n";
    s << "set " << name << "tics " << format_number(axis.first_tick) << ", "
      << format_number(axis.tick_step) << ", " << format_number(axis.last_tick) << extra << "\n";
  };
  if (secondary) {
    // The two lines above, their difference in a band of its own below, so that neither
    // hides the other.
    const std::string orange = gnuplot_quote(std::string(kDiffStyle.colour));
    if (primary) {
      put_axis("y", fit_axis(primary->first, primary->second, 0.36, 0.97), " nomirror");
    }
    const AxisLayout diff = fit_axis(secondary->first, secondary->second, 0.03, 0.27);
    put_axis("y2", diff, " textcolor rgb " + orange);
    s << "set y2label " << gnuplot_quote(chart.y2_label) << " textcolor rgb " << orange << "\n";
    if (diff.low < 0 && diff.high > 0) {
      s << "set arrow from graph 0, second 0 to graph 1, second 0 nohead dashtype 2 linecolor rgb "
        << orange << "\n";
    }
  } else if (primary) {
    put_axis("y", fit_axis(primary->first, primary->second, 0.04, 0.96), "");
  }

  // Each series draws what the pixels can show: per pixel column its first, last, lowest
  // and highest value. Only numbers in the blocks, so no line of one can end it early.
  for (std::size_t k = 0; k < chart.series.size(); ++k) {
    const std::vector<double>& values = chart.series[k].values;
    s << "$s" << k << " << EOD\n";
    for (const std::size_t i : pixel_extremes(values, kPlotColumns)) {
      s << i << ' ' << format_number(values.at(i)) << '\n';
    }
    s << "EOD\n";
  }

  // Dense series read better thin.
  const int width = n > 2 * kPlotColumns ? 1 : 2;
  s << "plot ";
  for (std::size_t k = 0; k < chart.series.size(); ++k) {
    const Series& series = chart.series[k];
    s << (k == 0 ? "" : ", ") << "$s" << k << " using 1:2"
      << (series.axis == Axis::Secondary ? " axes x1y2" : "") << " with "
      << (n > 1 ? "lines" : "linespoints") << " linewidth " << width << " linecolor rgb "
      << gnuplot_quote(colour_with_opacity(series.style)) << " title "
      << gnuplot_quote(series.title.empty() ? series.label : series.title);
  }
  s << "\n";
  if (png) {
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

namespace {

// A PNG ends with its IEND chunk; one cut short does not.
bool is_whole_png(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  constexpr std::string_view kEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return bytes.size() >= kSignature.size() + kEnd.size() && bytes.starts_with(kSignature) &&
         bytes.ends_with(kEnd);
}

}  // namespace

std::string render_png(std::string_view script) {
  const ProcessResult result = run_process({kGnuplot}, script, true);
  if (result.signal != 0) {
    throw ChartError("gnuplot was ended by signal " + std::to_string(result.signal));
  }
  if (result.exit_status != 0) {
    throw ChartError("gnuplot failed (exit status " + std::to_string(result.exit_status) + ")");
  }
  if (!is_whole_png(result.output)) {
    throw ChartError(result.output.empty()
                         ? std::string("gnuplot drew no PNG")
                         : "gnuplot drew no whole PNG (" + std::to_string(result.output.size()) +
                               " bytes without the PNG signature and end)");
  }
  return result.output;
}

}  // namespace onmarket
