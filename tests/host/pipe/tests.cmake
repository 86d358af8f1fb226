# Pipes through their file operations: buffer edge cases, resizing,
# allocation failures, ioctl, stat and the event filters.
host_test(NAME pipe_tests SOURCES
  test_pipe.cc)
