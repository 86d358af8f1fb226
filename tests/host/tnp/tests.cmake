# TNP, UDP over TNP and RDP end to end over the socket layer and a fake
# Ethernet interface, in one process.
host_test(NAME tnp_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_tnp.cc
  ${CMAKE_CURRENT_LIST_DIR}/../rdp/test_rdp.cc)
