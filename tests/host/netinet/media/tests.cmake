# The IPv4 bindings of the WAN media: over the media module's devices,
# and over the ATM, PPP and PPPoE layers as the tests set them.
host_test(NAME netinet_media_tests SOURCES
  ../test_env.cc
  test_in_mfr.cc
  test_in_vp.cc
  test_in_frame.cc
  test_in_mlppp.cc
  test_in_atm.cc
  test_in_ppp.cc
  test_in_pppoe.cc
  test_tag_bundle.cc)
