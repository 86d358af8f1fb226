host_test(NAME cardbus_tests SOURCES test_cardbus_cis.cc test_cardbus_res.cc)
# The CIS reader's fuzz target replayed over its corpus once the replay
# helper is defined.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME cardbus_cis_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/cardbus_cis_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/cardbus_cis)
