# The user programs' formatter, built for the host and checked against the
# host C library's snprintf.
set(ULIB_UFMT ${CMAKE_SOURCE_DIR}/user/lib/ufmt.c)
set_source_files_properties(${ULIB_UFMT} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
host_test(NAME ulib_tests SOURCES ${ULIB_UFMT} test_ufmt.cc)
