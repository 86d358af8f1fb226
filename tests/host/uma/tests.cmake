host_test(NAME uma_tests SOURCES test_geometry.cc test_slabs.cc test_cache.cc test_stats.cc
  test_wait.cc)
