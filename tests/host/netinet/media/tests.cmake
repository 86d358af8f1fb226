# The IPv4 bindings of the WAN media.
host_test(NAME netinet_media_tests SOURCES
  ../test_env.cc
  test_in_atm.cc
  test_in_ppp.cc
  test_in_pppoe.cc)
