# FIFO vnodes over local sockets: the open rules, data, end of file,
# broken pipe, ioctl and poll, in one process over an in-memory root.
host_test(NAME fifo_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/fifo_vfs.cc
  test_fifo.cc)
