host_test(NAME isa_tests SOURCES
  ../bus/bus_fixture.cc
  test_isa_pnp.cc
  test_pnp_parse.cc
  test_pnp_isolation.cc)
# The resource data parser's fuzz target replayed over its corpus once the
# replay helper is defined.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME pnp_res_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/pnp_res_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/pnp_res)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME pnp_isolation_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/pnp_isolation_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/pnp_isolation)
