# The MPLS family: domain and tables, labelled next hops, input and output.
host_test(NAME nettag_tests SOURCES
  test_env.cc
  test_tag_desc.cc
  test_tag_nh.cc
  test_tag_table.cc
  test_tag_input.cc
  test_tag_output.cc
  test_tag_icmp.cc
  test_tag_ether.cc
  test_tag_arp.cc
  test_tag_sppp.cc
  test_tag_wan.cc
  test_tag_rw_nh.cc
  test_tag_pppoe.cc
  test_tag_icmp_route.cc
  test_tag_lsi.cc
  test_tag_lsi_snmp.cc)
# MPLS input's fuzz target, replayed over its corpus.
fuzz_replay(tag_recv)
# The label-stack extension of ICMP errors, replayed likewise.
fuzz_replay(tag_icmp)
