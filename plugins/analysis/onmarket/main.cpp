// onmarket: charts a live trading day against its backtest (see cli.h for the command line).
#include <cstddef>
#include <exception>
#include <iostream>
#include <span>

#include "plugins/analysis/onmarket/cli.h"
#include "plugins/analysis/onmarket/results_path.h"

int main(int argc, char** argv) {
  try {
    const onmarket::Environment environment{onmarket::display_available(),
                                            onmarket::running_program_file};
    return onmarket::run_onmarket(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), environment,
        std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "onmarket: " << e.what() << "\n";
    return 1;
  }
}
