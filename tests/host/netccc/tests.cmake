# The circuit cross-connect family: its routes, next hops, configuration
# and media members.
host_test(NAME netccc_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../nettag/test_env.cc
  test_ccc.cc
  test_ccc_ppp.cc
  test_tcc_ether.cc
  test_ccc_status_media.cc)
# The translational cross-connect's received frames' fuzz target, replayed
# over its corpus once the replay helper is defined.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME tcc_ether_input_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/tcc_ether_input_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/tcc_ether_input)
