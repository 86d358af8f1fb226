# The folder's one list: the order of its files is the link order, which
# the start-up sort (init_main.cc) follows for entries of equal keys.
kern_sources(PORTABLE in6_proto.cc ip6_init.cc ip6_rttable.cc ip6_nhreq.cc in6_special.cc
  icmp6_hook.cc)
kern_sources(PORTABLE ip6_rtmatch.cc ip6_multirt.cc in6_chkaddrs.cc in6_src.cc
  in6_ifaddr.cc in6_nhlocal.cc)
kern_sources(PORTABLE ip6_queues.cc ip6_recv_input.cc)
kern_sources(PORTABLE ip6_id.cc in6_cksum.cc)
kern_sources(PORTABLE ip6_hdrwalk.cc ip6_hopopts.cc ip6_input.cc dest6.cc frag6.cc
  ip6_forward.cc ip6_fragment.cc ip6_output_features.cc)
kern_sources(PORTABLE ip6_pktopts.cc ip6_setpktopt.cc ip6_output.cc
  ip6_ctloutput.cc ip6_moptions.cc ip6_savecontrol.cc in6_primary.cc)
kern_sources(PORTABLE in6_pcb.cc in6_pcb_lookup.cc in6_selectsrc.cc udp6_input.cc udp6_output.cc
  udp6_usrreq.cc raw_ip6.cc tcp6_usrreq.cc)
kern_sources(PORTABLE nd6.cc nd6_learnt.cc nd6_iff.cc nd6_nbr.cc nd6_dad.cc in6_ether.cc icmp6.cc
  icmp6_redirect.cc nd6_sysctl.cc nd6_rtreq.cc nd6_bound.cc nd6_ra.cc nd6_irb.cc)
kern_sources(PORTABLE in6_mcast.cc mld6.cc mld6_input.cc mld6_output.cc)
kern_sources(PORTABLE in6_dfw.cc in6_dfw_hooks.cc in6_loop.cc)
# Least forms of the parts not built yet; each part replaces its own.
kern_sources(PORTABLE in6_pending.cc)
kern_sources(PORTABLE ipsec6_sysctl.cc ipsec6_log.cc)
