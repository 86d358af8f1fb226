# Sources whose file-local names clash with another source's compile alone.
list(APPEND HOST_TEST_ALONE
  ${CMAKE_CURRENT_LIST_DIR}/test_ifioctl.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_iflist_model.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_if_stats_mac.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_nh_composite.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_nh_mcast.cc)
host_test(NAME net_tests SOURCES
  test_env.cc
  test_family_requests.cc
  test_ifioctl.cc
  test_iflist.cc
  test_iflist_model.cc
  test_unnum.cc
  test_if_creator.cc
  test_rnh_rusage.cc
  test_index_spaces.cc
  test_pic_ksdb.cc
  test_private_devices.cc
  test_radix_chains.cc
  test_radix_clones.cc
  test_radix_model.cc
  test_requests.cc
  test_route_nh_options.cc
  test_route_final_nh.cc
  test_nh_getnext.cc
  test_route_stats.cc
  test_if_vc.cc
  test_pointchange.cc
  test_ether_unit_methods.cc
  test_if_stats_mac.cc
  test_generation.cc
  test_iff_filter.cc
  test_iff_family_ops.cc
  test_cos_store.cc
  test_rnh_special.cc
  test_if_tunnel.cc
  test_if_link_params.cc
  test_pseudo_devices.cc)

# The next-hop kinds and netisr, also run under the sanitizers.
host_test(NAME nexthop_tests SOURCES
  test_env.cc
  test_rnh_entry.cc
  test_netisr.cc
  test_nh_kinds.cc
  test_nh_composite.cc
  test_rt_cos.cc
  test_raw_cb.cc
  test_raw_if.cc
  test_nh_mcast.cc
  test_delay_unref.cc
  test_nh_resolve.cc
  test_nh_flood.cc
  test_nh_irb.cc
  test_request_options.cc)

# The route and interface core linked without the routing socket's, the
# peers' and the media modules' objects: what it asks of them (net/net_report.h) comes from a fake.
list(APPEND HOST_TEST_ALONE ${CMAKE_CURRENT_LIST_DIR}/net_report_fake.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ipsec_sadb.cc)
host_test(NAME net_core_tests WITHOUT netrtsock netflow netpfe netl2 netwan netvpls SOURCES
  net_report_fake.cc
  test_env.cc
  test_index_spaces.cc
  test_iflist.cc
  test_ipsec_sadb.cc
  test_radix_chains.cc
  test_radix_clones.cc
  test_rnh_rusage.cc
  test_route_final_nh.cc
  test_platform_hooks.cc
  test_unnum.cc
  test_rnh_addi.cc)

# TCP/IP header compression, both sides.
host_test(NAME slcompress_tests SOURCES test_slcompress.cc)

# The header-compression fuzz target, replayed over its corpus.
fuzz_replay(slcompress)

# The multilink bundle model.
host_test(NAME mlsubr_tests SOURCES test_env.cc test_mlsubr.cc test_mlops.cc)

# The 802.3ad engine and the slow-protocol receive path.
host_test(NAME lacp_tests SOURCES test_env.cc test_lacp_machines.cc test_slow_recv.cc test_agg_ae.cc
  test_ether_oam.cc test_agg_member.cc test_agg_ae_dev.cc test_agg_ae_lp.cc test_agg_ae_reth.cc test_agg_ae_fab.cc test_agg_ae_ifd.cc test_agg_stat.cc test_agg_sa.cc test_agg_member_family.cc
  test_slow_marker_source.cc test_slow_tx_bounds.cc)
fuzz_replay(slow_recv)
fuzz_replay(ae_tlv)
fuzz_replay(ae_member)
fuzz_replay(sa_member)
fuzz_replay(agg_stat)

# The SNA socket domain.
host_test(NAME sna_tests SOURCES test_env.cc test_sna.cc)

# The committed MTU-and-encapsulation records, replayed through the fuzz
# target.
fuzz_replay(ifl_link_params)
