# One place for the warning set every target builds with.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${BROKERLINK_WERROR}>:-Werror>
  # GCC 12 at -O2/-O3 reports "literal" + std::string as an overlapping memcpy inside
  # libstdc++ (GCC bug 105651, fixed in 13); the warning is about the library, not our code.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
