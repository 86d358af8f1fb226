# IPv6 over the WAN media: link headers, MTU rules and the family bindings.
host_test(NAME netinet6_media_tests SOURCES
  ../test_env.cc
  test_in6_wan_hdr.cc
  test_in6_atm.cc
  test_in6_fr.cc
  test_in6_sppp.cc
  test_in6_pppoe.cc
  test_in6_bundle.cc
  test_in6_lsi.cc
  test_in6_media_iff.cc
  test_in6_wan_layer.cc)
