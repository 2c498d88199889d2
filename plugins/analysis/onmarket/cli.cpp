/*
 * Takes the program from its arguments to an exit status. run_onmarket parses the options, checks
 * that there is a display or a save folder, asks gnuplot for its terminals, picks the matching
 * sink and passes it to compare. The checks run before any table is read, so a setup that cannot
 * show or save charts is reported early. Failures inside the helpers travel as exceptions and
 * become one message and a status here.
 */
#include "plugins/analysis/onmarket/cli.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>

#include "plugins/analysis/onmarket/chart_sinks.h"
#include "plugins/analysis/onmarket/comparison.h"
#include "plugins/analysis/onmarket/gnuplot.h"
#include "plugins/analysis/onmarket/input_error.h"
#include "plugins/analysis/onmarket/results_path.h"

namespace onmarket {
namespace {

bool is_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  // Needs no checks of its own, since the loop above has already established that these places
  // hold digits.
  const auto number = [&](std::size_t at, std::size_t length) {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  // The shape alone is not enough: 2022-02-30 passes the digit tests and is refused here.
  return day.ok();
}

// The folder --save writes into, created when missing; the library's own error text names
// an internal call, so say plainly what is wrong.
void prepare_save_folder(const std::filesystem::path& folder) {
  std::error_code error;
  if (std::filesystem::exists(folder, error) && !std::filesystem::is_directory(folder, error)) {
    throw ChartError("--save " + folder.string() + ": is a file, not a folder");
  }
  // An existing folder is not an error for this call, and missing parents are created too. It also
  // resets error, so a failure left over from the test above does not count.
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw ChartError("cannot create the folder " + folder.string() +
                     " for --save: " + error.message());
  }
  // Creating files in a folder takes both write and search permission. Asking now reports a
  // read-only folder before the tables are read and the first chart is drawn.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    // errno is saved first because building the message may change it.
    const int code = errno;
    throw ChartError("cannot write into the folder " + folder.string() +
                     " for --save: " + std::strerror(code));
  }
}

}  // namespace

std::string usage_text() {
  return "Usage: onmarket [--results DIR] [--date YYYY-MM-DD] [--save DIR]\n"
         "Charts a live trading day against its backtest: portfolio value change, then close\n"
         "and volume of securities 0 and 1, read from \"<results>/<date> Live/result.csv\" and\n"
         "\"<results>/<date> Backtest/result.csv\".\n"
         "  --results DIR     folder of the result tables (default: \"results\" in the fourth\n"
         "                    folder up from the program's own file)\n"
         "  --date YYYY-MM-DD trading day to compare (default: " +
         std::string(kDate) +
         ")\n"
         "  --save DIR        write the five charts as PNG files, each with its data as CSV,\n"
         "                    into DIR instead of showing them in windows\n"
         "  --help            show this text\n";
}

// Accepts both "--date 2022-04-21" and "--date=2022-04-21". When an option is repeated, the last
// value wins.
Options parse_options(std::span<const char* const> args) {
  Options options;
  options.date = std::string(kDate);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after --help, so a wrong argument later on the line is still a UsageError.
      options.help = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> value;
    // Splits at the first '=' only, so a folder name may itself contain one: --save=a=b gives
    // "a=b".
    if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
    }
    if (name != "--results" && name != "--date" && name != "--save") {
      throw UsageError("unknown argument '" + std::string(arg) + "'");
    }
    if (!value) {
      if (i + 1 >= args.size()) throw UsageError(std::string(name) + " needs a value");
      // Takes the next argument whatever it looks like and skips it in the loop: in "--save
      // --date", "--date" becomes the folder.
      value = args[++i];
    }
    if (value->empty()) throw UsageError(std::string(name) + " needs a value");
    if (name == "--results") {
      options.results = std::filesystem::path(*value);
    } else if (name == "--save") {
      options.save = std::filesystem::path(*value);
    } else {
      if (!is_date(*value)) {
        throw UsageError("--date wants a day as YYYY-MM-DD, not '" + std::string(*value) + "'");
      }
      options.date = std::string(*value);
    }
  }
  return options;
}

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

int run_onmarket(std::span<const char* const> args, const Environment& environment,
                 std::ostream& out, std::ostream& err) {
  Options options;
  // Parsing has its own try block because a bad command line ends with status 2 and the usage
  // text, while later failures end with 1 and a single message.
  try {
    options = parse_options(args);
  } catch (const UsageError& e) {
    err << "onmarket: " << e.what() << "\n" << usage_text() << std::flush;
    return 2;
  }
  if (options.help) {
    out << usage_text() << std::flush;
    return 0;
  }
  try {
    // Saving needs no display, so this stops only runs that would open windows.
    if (!options.save && !environment.has_display) {
      err << "onmarket: no display to show the charts on (DISPLAY and WAYLAND_DISPLAY are "
             "unset); use --save DIR to write them as PNG files\n"
          << std::flush;
      return 1;
    }
    const auto terminals = gnuplot_terminals();
    if (!terminals) {
      err << "onmarket: gnuplot cannot be started; install gnuplot-nox (PNG files) or "
             "gnuplot-qt (windows)\n"
          << std::flush;
      return 1;
    }
    // program_file is called only when --results is absent, so it may stay empty in an Environment
    // used with that option.
    const std::filesystem::path results_path =
        options.results ? *options.results : results_path_for(environment.program_file());

    if (options.save) {
      const auto png = pick_png_terminal(*terminals);
      if (!png) {
        err << "onmarket: this gnuplot offers no PNG terminal (pngcairo or png)\n" << std::flush;
        return 1;
      }
      prepare_save_folder(*options.save);
      // The "Saved" lines go to out, while warnings from compare go to err.
      SaveSink sink(*options.save, *png, out);
      compare(results_path, options.date, sink, err);
    } else {
      const auto window = pick_window_terminal(*terminals);
      if (!window) {
        err << "onmarket: this gnuplot has no window terminal (qt, wxt or x11); install "
               "gnuplot-qt, or use --save DIR\n"
            << std::flush;
        return 1;
      }
      WindowSink sink(*window);
      compare(results_path, options.date, sink, err);
    }
    return 0;
  } catch (const std::exception& e) {
    err << "onmarket: " << e.what() << "\n" << std::flush;
    return 1;
  }
}

}  // namespace onmarket
