# User mutexes: word keys, the wait chains and the lock, unlock, wait and
# wake state machine, with kernel threads as contending waiters.
host_test(NAME umtx_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_umtx.cc)
target_include_directories(umtx_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../vm)
