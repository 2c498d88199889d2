# The brokerlink package: the velkor_trader framework layer, the TWS client, and where the
# installed IB gateway module and programs are.
#   find_package(brokerlink REQUIRED)
#   target_link_libraries(app PRIVATE brokerlink::velkor_trader brokerlink::tws)
#   load_gateway("${brokerlink_GATEWAY_MODULE}", ...)   // from velkor_trader/gateway_loader.h
# Targets: brokerlink::velkor_trader (shared), brokerlink::tws (static, with tws_messages,
# tws_records and tws_wire), and the programs brokerlink::twssim, brokerlink::twscli, brokerlink::velkor-run.
# Variables: brokerlink_GATEWAY_MODULE, brokerlink_TWSSIM, brokerlink_VELKOR_RUN,
# brokerlink_SCENARIOS_DIR.
include(CMakeFindDependencyMacro)
find_dependency(Threads)

get_filename_component(_brokerlink_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(NOT TARGET brokerlink::velkor_trader)
  add_library(brokerlink::velkor_trader SHARED IMPORTED)
  set_target_properties(brokerlink::velkor_trader PROPERTIES
    IMPORTED_LOCATION "${_brokerlink_prefix}/lib/libvelkor_trader.so"
    IMPORTED_SONAME "libvelkor_trader.so"
    INTERFACE_INCLUDE_DIRECTORIES "${_brokerlink_prefix}/include"
    INTERFACE_LINK_LIBRARIES Threads::Threads
    INTERFACE_COMPILE_FEATURES cxx_std_20)

  add_library(brokerlink::tws_wire STATIC IMPORTED)
  set_target_properties(brokerlink::tws_wire PROPERTIES
    IMPORTED_LOCATION "${_brokerlink_prefix}/lib/libtws_wire.a"
    INTERFACE_INCLUDE_DIRECTORIES "${_brokerlink_prefix}/include"
    INTERFACE_COMPILE_FEATURES cxx_std_20)
  add_library(brokerlink::tws_records STATIC IMPORTED)
  set_target_properties(brokerlink::tws_records PROPERTIES
    IMPORTED_LOCATION "${_brokerlink_prefix}/lib/libtws_records.a"
    INTERFACE_LINK_LIBRARIES brokerlink::tws_wire)
  add_library(brokerlink::tws_messages STATIC IMPORTED)
  set_target_properties(brokerlink::tws_messages PROPERTIES
    IMPORTED_LOCATION "${_brokerlink_prefix}/lib/libtws_messages.a"
    INTERFACE_LINK_LIBRARIES brokerlink::tws_records)
  add_library(brokerlink::tws STATIC IMPORTED)
  set_target_properties(brokerlink::tws PROPERTIES
    IMPORTED_LOCATION "${_brokerlink_prefix}/lib/libtws.a"
    INTERFACE_LINK_LIBRARIES "brokerlink::tws_messages;Threads::Threads")

  foreach(_program twssim twscli velkor-run)
    add_executable(brokerlink::${_program} IMPORTED)
    set_target_properties(brokerlink::${_program} PROPERTIES
      IMPORTED_LOCATION "${_brokerlink_prefix}/bin/${_program}")
  endforeach()
endif()

set(brokerlink_GATEWAY_MODULE "${_brokerlink_prefix}/lib/velkor_trader/gateways/libbrokerlink.so")
set(brokerlink_TWSSIM "${_brokerlink_prefix}/bin/twssim")
set(brokerlink_VELKOR_RUN "${_brokerlink_prefix}/bin/velkor-run")
set(brokerlink_SCENARIOS_DIR "${_brokerlink_prefix}/share/brokerlink/scenarios")

foreach(_file "${brokerlink_GATEWAY_MODULE}" "${brokerlink_TWSSIM}"
    "${_brokerlink_prefix}/lib/libvelkor_trader.so" "${_brokerlink_prefix}/lib/libtws.a")
  if(NOT EXISTS "${_file}")
    set(brokerlink_FOUND FALSE)
    set(brokerlink_NOT_FOUND_MESSAGE "the brokerlink install lacks ${_file}")
  endif()
endforeach()
unset(_file)
unset(_program)
unset(_brokerlink_prefix)
