# The null layer over memfs, through the file-system calls.
host_test(NAME nullfs_tests SOURCES
  ${CMAKE_SOURCE_DIR}/tests/host/vfs/memfs.cc
  test_nullfs.cc)
