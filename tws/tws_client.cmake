# The client library: EClient, EWrapper, decoder, pacing, console lines. Static with PIC,
# as the gateway's shared library links it.
add_library(tws STATIC
  client/eclient.cpp
  messages/decoder.cpp
  pacer.cpp
  console_line.cpp)
target_include_directories(tws PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tws PUBLIC tws_records Threads::Threads PRIVATE project_warnings)
set_target_properties(tws PROPERTIES POSITION_INDEPENDENT_CODE ON)
