# POSIX.1e ACL rules: the validity check, the conversions and the access
# decision.
host_test(NAME acl_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_acl_check.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_acl_access.cc)
