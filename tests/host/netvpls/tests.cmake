# The VPLS family: table and family records, the instance list, tokens.
host_test(NAME netvpls_tests SOURCES
  test_env.cc
  test_vpls_rtb_aux.cc
  test_vpls_iff_aux.cc
  test_vpls_token.cc
  test_vpls_learn.cc
  test_vpls_l2addr_msg.cc)
