# The pseudo file system framework over the file-system core, with a client
# of the tests' own; the process file system on the host's process table.
host_test(NAME pseudofs_tests SOURCES
  ${CMAKE_SOURCE_DIR}/tests/host/vfs/memfs.cc
  test_pseudofs.cc
  test_procfs.cc)
