# Kernel event queues over a test file type, processes, signals and timers;
# the acknowledgement region and filter; the descriptor stat records.
host_test(NAME kqueue_tests SOURCES
  test_kqueue.cc
  test_kqueue_filters.cc
  test_kuackmem.cc
  test_stat.cc)
