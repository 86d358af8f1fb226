host_test(NAME liblookup_tests SOURCES
  test_patricia.cc
  test_itable.cc
  test_radix.cc)
