# cmake -DROOT=<folder> -DDIRS=<a;b;...> -P CheckIncludeSpelling.cmake
# Fails when a source below ROOT/<dir> includes a path with a ".." step. Include roots keep
# layers apart only for paths spelled from the repository root; "../../sim/clock.h" is found
# next to the including file and would walk around them.
set(sources)
foreach(dir IN LISTS DIRS)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${ROOT}
    ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.hpp ${ROOT}/${dir}/*.cpp ${ROOT}/${dir}/*.cc)
  list(APPEND sources ${found})
endforeach()
set(offences)
foreach(source IN LISTS sources)
  file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS lines)
    if(line MATCHES "include[ \t]*[<\"]([^>\"]*)[>\"]")
      set(path ${CMAKE_MATCH_1})
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND offences "${source}: ${line}")
      endif()
    endif()
  endforeach()
endforeach()
if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "includes must be spelled from the repository root, not with '..':\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources include by root paths only")
