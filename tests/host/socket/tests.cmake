# The socket layer, socket buffers and options, and local sockets end to
# end in one process, over an in-memory root file system.
host_test(NAME socket_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  socket_vfs.cc
  test_sockbuf.cc
  test_local.cc
  test_rights.cc
  test_sockopt.cc
  test_sokq.cc
  test_raw_usrreq.cc)
