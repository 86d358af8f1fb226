# The kernel RPC client: its records, header, reply parsing and timer on
# their own, and calls end to end over local stream sockets, the version 4
# mount's request entry among them.
host_test(NAME rpc_tests SOURCES ../mbuf/mbuf_fixture.cc test_rpcclnt.cc)
host_test(NAME rpc_stream_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_rpcclnt_stream.cc
  test_nfs4_request.cc
  test_nfs4_io.cc)
