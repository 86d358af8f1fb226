# The forwarding-processor slot locks and their clean-up walk.
host_test(NAME ixp_tests SOURCES
  test_pfpc.cc)
