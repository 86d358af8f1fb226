# The key store, the keyed MACs of TCP segment authentication and the
# PF_KEY message checks.
host_test(NAME netkey_tests SOURCES
  ../netinet/test_env.cc
  test_key_mac.cc
  test_key_db.cc
  test_key_handlers.cc
  test_key_spd.cc
  test_key_acquire.cc
  test_keychain_msg.cc
  test_key_msg.cc
  test_key_store.cc)
# The PF_KEY message checker's fuzz target, replayed over its corpus.
fuzz_replay(pfkey_msg)
# PF_KEY as a write reaches it, replayed over its corpus.
fuzz_replay(pfkey_output)
# PF_KEY sockets through the system calls.
host_test(NAME netkey_socket_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_pfkey_socket.cc)
