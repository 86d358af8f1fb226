# Routing sockets end to end over the socket layer, the route tables and
# the ifstate queue, driven through the client library that user programs
# link.
host_test(NAME rtsock_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc
  test_rtsock.cc)
