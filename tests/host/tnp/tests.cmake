# TNP, UDP over TNP and RDP end to end over the socket layer and a fake
# Ethernet interface, in one process.
host_test(NAME tnp_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_tnp.cc
  test_ttp.cc
  ${CMAKE_CURRENT_LIST_DIR}/../rdp/test_rdp.cc)

# The committed TNP, RDP and IPC-unit corpus, replayed through the fuzz
# target.
host_fuzz_replay(NAME tnp_fuzz_replay
  SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/tnp_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/tnp)

# The PFE listener over real RDP sockets on the loopback path, the
# peer-type modules and the resync request.
host_test(NAME pfe_listener_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_pfe_listener.cc)
