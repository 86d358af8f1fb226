host_test(NAME net_tests SOURCES
  test_env.cc
  test_radix_model.cc)
