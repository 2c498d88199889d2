# One place for the warning set every target builds with.
add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${BROKERLINK_WERROR}>:-Werror>)
