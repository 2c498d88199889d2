# Layers the build enforces. Sources spell includes from the repository root
# ("tws/wire/writer.h"), but no layer sees the root: each gets an include root of its own in
# the build tree holding links to its own folders only, and sees the folders below it through
# the targets it links. An include that runs upwards finds no file and fails to compile.
# Tests, benchmarks and fuzzers see what they link (the gateway's tests and benches link the
# simulator: the only places the gateway meets sim/); folders of them that share helpers
# across layers call brokerlink_reach_all(). cmake/LayerProbes.cmake shows the rule holding.

# The headers compiled on their own: a check of the sources, not of a build's run-time, so
# the sanitizer trees of scripts/test.sh leave it to the others.
option(BROKERLINK_HEADER_CHECKS "Compile each layer's headers on their own" ON)

# brokerlink_layer(<target> <folder>...): <target>'s include root holds links to <folder>s
# (paths from the repository root); PUBLIC, so what links the target sees them too. Each
# header of those folders is also compiled on its own with only what <target> sees, so an
# upward include in a header that no source of the layer includes (a header-only layer's
# above all) fails the build too.
function(brokerlink_layer target)
  set(root ${PROJECT_BINARY_DIR}/layers/${target})
  set(sources)
  foreach(folder IN LISTS ARGN)
    if(NOT IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "brokerlink_layer(${target}): no folder ${folder}")
    endif()
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${root}/${folder})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
    endif()
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
      ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    foreach(header IN LISTS headers)
      string(MAKE_C_IDENTIFIER ${header} name)
      set(source ${PROJECT_BINARY_DIR}/layers/headers/${name}.cpp)
      file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
      list(APPEND sources ${source})
    endforeach()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
  # A module or a program cannot be linked, so its headers are checked by its sources only.
  if(BROKERLINK_HEADER_CHECKS AND sources AND type MATCHES "^(STATIC|SHARED|OBJECT|INTERFACE)_LIBRARY$")
    add_library(${target}_headers OBJECT ${sources})
    target_link_libraries(${target}_headers PRIVATE ${target} project_warnings)
  endif()
endfunction()

# brokerlink_layer_probe(<name> <target> <header> FAILS|COMPILES): a test that compiles
# `#include "<header>"` with exactly the include folders <target> sees, and passes when the
# compiler cannot find the header (FAILS) or compiles it (COMPILES).
function(brokerlink_layer_probe name target header expect)
  set(source ${PROJECT_BINARY_DIR}/layers/probes/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(includes "$<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>")
  else()
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  endif()
  add_test(NAME layers.${name}
    COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
      ${source}
    COMMAND_EXPAND_LISTS)
  if(expect STREQUAL "FAILS")
    string(REPLACE "." "\\." pattern ${header})
    # GCC: "<header>: No such file or directory"; Clang: "'<header>' file not found".
    set_tests_properties(layers.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${pattern}'?:? (No such file or directory|file not found)")
  elseif(NOT expect STREQUAL "COMPILES")
    message(FATAL_ERROR "brokerlink_layer_probe(${name}): FAILS or COMPILES, not ${expect}")
  endif()
endfunction()

# For a folder of tests, benchmarks or fuzzers: its targets may include any layer.
macro(brokerlink_reach_all)
  include_directories(${PROJECT_SOURCE_DIR})
endmacro()
