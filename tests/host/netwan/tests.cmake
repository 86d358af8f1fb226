host_test(NAME netwan_tests SOURCES
  test_wan_link.cc)
