# Tests that the layers hold: an include upwards (or into a sibling) does not compile, and
# the same probe of a layer below does, so a failing probe fails for the include alone.
set(probes
  # name                          target          header                               expect
  "wire_reaches_records           tws_wire        tws/records/records.h                FAILS"
  "records_reach_fields           tws_records     tws/fields/walk.h                    FAILS"
  "fields_reach_messages          tws_fields      tws/messages/decoder.h               FAILS"
  "messages_reach_client          tws_messages    tws/client/eclient.h                 FAILS"
  "client_reaches_tools           tws             tws/tools/json_wrapper.h             FAILS"
  "client_reaches_framework       tws             velkor_trader/records.h              FAILS"
  "framework_reaches_tws          velkor_trader   tws/wire/writer.h                    FAILS"
  "sim_reaches_client             twssim_lib      tws/client/eclient.h                 FAILS"
  "sim_reaches_gateway            twssim_lib      gateways/ib/brokerlink/brokerlink.h  FAILS"
  "gateway_reaches_sim            brokerlink_core sim/server.h                         FAILS"
  "onmarket_reaches_framework     onmarket_lib    velkor_trader/records.h              FAILS"
  "fields_see_records             tws_fields      tws/records/records.h                COMPILES"
  "client_sees_messages           tws             tws/messages/decoder.h               COMPILES"
  "sim_sees_fields                twssim_lib      tws/fields/walk.h                    COMPILES"
  "gateway_sees_client            brokerlink_core tws/client/eclient.h                 COMPILES"
  "gateway_sees_framework         brokerlink_core velkor_trader/base_gateway.h         COMPILES")
foreach(probe IN LISTS probes)
  string(REGEX REPLACE " +" ";" probe "${probe}")
  brokerlink_layer_probe(${probe})
endforeach()

# Include roots hold only for paths spelled from the repository root: no source of any layer
# (nor of their tests, benches and fuzzers) may step upwards with "..". The second test runs
# the same check on a probe folder holding one such include, and passes when the check fails.
set(spelled_folders velkor_trader tws gateways sim plugins python/native)
add_test(NAME layers.includes_are_spelled_from_the_root
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} "-DDIRS=${spelled_folders}"
    -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeSpelling.cmake)
add_test(NAME layers.an_include_walking_upwards_is_caught
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DDIRS=cmake/probes/upward
    -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludeSpelling.cmake)
set_tests_properties(layers.an_include_walking_upwards_is_caught PROPERTIES
  PASS_REGULAR_EXPRESSION "cmake/probes/upward/walks_up.h: #include \"\\.\\./\\.\\./\\.\\./sim/clock.h\"")
