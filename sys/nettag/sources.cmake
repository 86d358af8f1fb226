# The MPLS family: its domain and tables, labelled next hops, label lookup,
# input and output.
kern_sources(PORTABLE tag_proto.cc tag_rttable.cc tag_nh.cc tag_nhalloc.cc tag_queue.cc
  tag_lookup.cc tag_input.cc tag_ether.cc tag_sppp.cc tag_sppp_out.cc tag_p2p_nh.cc
  tag_wan.cc tag_tunnel.cc tag_virtual.cc tag_bundle.cc tag_pppoe.cc tag_rw_nh.cc tag_inet6_nh.cc tag_iso_nh.cc
  tag_output.cc tag_icmp.cc tag_icmp_route.cc tag_family_ops.cc)
# The label-switched interfaces: the lsi device and its labels' input.
kern_sources(PORTABLE tag_lsi.cc tag_lsi_snmp.cc)
kern_sources(PORTABLE tag_lt.cc)
