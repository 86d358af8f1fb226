host_test(NAME netwan_tests SOURCES
  test_wan_link.cc)
# Synchronous PPP and Cisco HDLC over the interface model.
host_test(NAME netwan_sppp_tests SOURCES
  ../netinet/test_env.cc
  test_sppp.cc
  test_uppp_opts.cc)
# PPP units as multilink PPP members.
host_test(NAME netwan_mlppp_tests SOURCES
  ../netinet/test_env.cc
  test_mlppp.cc)
# Frame relay: the DLCI tree and the LMI procedures.
host_test(NAME netwan_fr_tests SOURCES
  test_fr_dlci.cc
  test_fr_lmi.cc
  test_fr_input.cc)
