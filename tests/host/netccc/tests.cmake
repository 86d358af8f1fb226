# The circuit cross-connect family: its routes, next hops, configuration
# and media members.
host_test(NAME netccc_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../nettag/test_env.cc
  test_ccc.cc)
