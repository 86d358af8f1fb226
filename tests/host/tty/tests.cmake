# Terminal queues, input and output processing, control operations and
# the old terminal interface.
host_test(NAME tty_tests SOURCES
  test_clist.cc
  test_ttyinput.cc
  test_ttyoutput.cc
  test_ttyioctl.cc
  test_sio_timestamps.cc
  test_sio_pps.cc
  test_cons_pause.cc)
# /dev/tty through the device file system's lookup.
host_test(NAME tty_devfs_tests SOURCES
  ${CMAKE_SOURCE_DIR}/tests/host/vfs/memfs.cc
  ${CMAKE_SOURCE_DIR}/tests/host/devfs/devfs_fileio.cc
  test_ctty.cc)
