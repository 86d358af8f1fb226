# Terminal queues, input and output processing, control operations and
# the old terminal interface.
host_test(NAME tty_tests SOURCES
  test_clist.cc
  test_ttyinput.cc
  test_ttyoutput.cc
  test_ttyioctl.cc)
