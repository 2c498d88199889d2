// Where onmarket looks for its result tables when not told: the folder "results" inside the
// fourth folder enclosing the program's own file, the folder holding the file counted first.
// For the built program (build/<dir>/plugins/analysis/onmarket/onmarket) that is
// build/<dir>/results; for an install
// (<prefix>/share/brokerlink/plugins/analysis/onmarket/onmarket) it is
// <prefix>/share/brokerlink/results.
#pragma once

#include <filesystem>

namespace onmarket {

// Throws InputError when the file has fewer than four enclosing folders.
std::filesystem::path results_path_for(const std::filesystem::path& program_file);

// The running program's file, links resolved (/proc/self/exe).
std::filesystem::path running_program_file();

}  // namespace onmarket
