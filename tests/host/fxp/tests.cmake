host_test(NAME fxp_tests SOURCES test_fxp_access.cc test_fxp_datapath.cc test_fxp_filter.cc
          test_fxp_port.cc)
# The receive path's fuzz target replayed over its corpus once the replay
# helper is defined.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME fxp_rx_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/fxp_rx_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/fxp_rx)
