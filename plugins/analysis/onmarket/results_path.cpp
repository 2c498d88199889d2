/*
 * Finds the default results folder by climbing from the program's own file, and finds that file
 * through the Linux /proc link.
 */
#include "plugins/analysis/onmarket/results_path.h"

#include "plugins/analysis/onmarket/input_error.h"

namespace onmarket {

std::filesystem::path results_path_for(const std::filesystem::path& program_file) {
  const std::filesystem::path file = program_file.lexically_normal();
  std::filesystem::path folder = file;
  for (int enclosing = 1; enclosing <= 4; ++enclosing) {
    // The root counts as a folder: "/a/b/c/d" gives "/results", while "/a/b/c" runs out of folders
    // on the fourth step and throws.
    if (!folder.has_relative_path()) {
      throw InputError("cannot place the results folder: " + file.string() +
                       " has fewer than four enclosing folders (use --results DIR)");
    }
    folder = folder.parent_path();
  }
  return folder / "results";
}

std::filesystem::path running_program_file() {
  std::error_code error;
  std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw InputError("cannot find the program's own file (/proc/self/exe: " + error.message() +
                     "); use --results DIR");
  }
  return file;
}

}  // namespace onmarket
