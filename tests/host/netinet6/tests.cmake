# The IPv6 layer: its tables and permanent next hops, the receive path.
host_test(NAME netinet6_tests SOURCES
  test_env.cc
  test_ip6_rttable.cc
  test_ip6_recv.cc
  test_ip6_hdrwalk.cc
  test_ip6_cksum.cc
  test_frag6.cc
  test_ip6_lookup.cc
  test_in6_chkaddrs.cc
  test_in6_ifaddr.cc
  test_in6_src.cc
  test_ip6_forward.cc
  test_ip6_fragment.cc
  test_ip6_output.cc
  test_ip6_pktopts.cc
  test_ip6_output_send.cc
  test_ip6_ctloutput.cc
  test_ip6_savecontrol.cc
  test_in6_primary.cc
  test_nd6_cache.cc
  test_nd6_messages.cc
  test_icmp6.cc
  test_in6_ether.cc
  test_in6_pcb.cc
  test_rip6.cc)
