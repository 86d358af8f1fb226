# The PPP daemon's negotiation automaton, built for the host and driven
# packet by packet.
set(UPPPD_CP ${CMAKE_SOURCE_DIR}/user/bin/wan/upppd_cp.c)
set_source_files_properties(${UPPPD_CP} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
host_test(NAME upppd_cp_tests SOURCES ${UPPPD_CP} test_upppd_cp.cc)
host_fuzz_replay(NAME upppd_cp_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/upppd_cp_fuzz.cc
  ${UPPPD_CP} CORPUS ${FUZZ_CORPUS}/upppd_cp)
