host_test(NAME pccard_tests SOURCES test_pccard_cis.cc test_pccard_cis_quirks.cc test_pccard_function.cc)
# The CIS reader's fuzz target replayed over its corpus once the replay
# helper is defined.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME pccard_cis_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/pccard_cis_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/pccard_cis)
