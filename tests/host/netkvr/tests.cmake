# Session replication's portable parts: the handle table, the transport's
# framing and queues, the clients' message checks.
host_test(NAME netkvr_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_kvr_handle.cc)
