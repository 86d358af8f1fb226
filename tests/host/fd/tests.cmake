# Credentials and privileges, descriptor tables, descriptor calls and the
# generic I/O calls over a test file type.
host_test(NAME fd_tests SOURCES
  test_cred.cc
  test_descrip.cc
  test_generic_io.cc
  test_limits.cc
  test_jail_view.cc)
