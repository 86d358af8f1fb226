# Kernel event queues over a test file type, processes, signals and timers;
# the acknowledgement region and filter; the descriptor stat records.
host_test(NAME kqueue_tests SOURCES
  test_kqueue.cc
  test_kqueue_filters.cc
  test_kuackmem.cc
  test_stat.cc)
# Event notes on vnodes, over the test file system of the vfs tests.
host_test(NAME kqueue_vnode_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  vnode_file.cc
  test_kqueue_vnode.cc)
