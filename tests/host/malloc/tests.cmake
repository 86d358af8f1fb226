host_test(NAME malloc_tests SOURCES test_malloc.cc test_malloc_stats.cc)
