# Session replication's portable parts: the handle table, the transport's
# framing and queues, the clients' message checks.
host_test(NAME netkvr_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_handle.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_kkcm.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_iha.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_sdrl.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_sdrl_print.cc)
# The protocol-state layer reads the transports' control blocks: their
# headers come before the socket fixture's, so it builds on its own.
host_test(NAME netkvr_psrm_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_psrm.cc)
# The twin taking a replicated TCP connection, over TCP's control blocks,
# and where the transport's listener can bind.
host_test(NAME netkvr_psrm_twin_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../netinet/test_env.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_psrm_twin.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_listen_table.cc)
# The packet layer over TCP's control blocks: the input hook, the queue,
# both engines' messages.
host_test(NAME netkvr_prl_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../netinet/test_env.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_prl.cc)
