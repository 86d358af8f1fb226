kern_sources(PORTABLE in_rtable.cc in_resolve.cc in_iff.cc in_dfw_proto.cc in_dfw.cc in_dfw_hooks.cc)
kern_sources(PORTABLE in6_ifdest.cc)
kern_sources(PORTABLE ip_init.cc ip_rttable.cc ip_recv_input.cc ip_queues.cc in_iffconfig.cc)
kern_sources(PORTABLE ip_local.cc ip_redirect_ctl.cc in_special.cc in_nhlocal.cc in_rtb_lookup.cc)
kern_sources(PORTABLE ip_rtmatch.cc ip_nhreq.cc)
kern_sources(PORTABLE ip_reass.cc ip_id.cc ip_fragment.cc ip_output.cc)
kern_sources(PORTABLE in_chkaddrs.cc in_ifaddr.cc in_primary.cc arp_ifarequest.cc in_ether.cc in_ether_input.cc
  in_ifalrequest.cc)
kern_sources(PORTABLE arp_queue.cc arp_cache.cc arp_nh.cc arp_input.cc arp_iff.cc
  arp_static.cc)
kern_sources(PORTABLE icmp_bucket.cc icmp_error.cc icmp_input.cc icmp_reflect.cc)
kern_sources(PORTABLE raw_ip.cc raw_ip_input.cc raw_ip_output.cc)
kern_sources(PORTABLE in_loop.cc in_loop_ifa.cc in_dsc.cc in_lsi.cc in_lt.cc)
kern_sources(PORTABLE in_pcb.cc in_pcb_lookup.cc in_pcb_bind.cc in_pcb_connect.cc in_pcb_export.cc
  in_pcb_clones.cc ipport.cc in_rmx.cc)
kern_sources(PORTABLE udp_init.cc udp_input.cc udp_append.cc udp_cksum.cc udp_ctlinput.cc
  udp_output.cc udp_usrreq.cc)
kern_sources(PORTABLE ip_options.cc ip_options_rec.cc ip_cmsg.cc ip_pfetag.cc ip_savecontrol.cc
  ip_ctloutput.cc)
kern_sources(PORTABLE in_mcast.cc in_mcast_tree.cc in_mcast_route.cc igmp.cc igmp_input.cc
  igmp_output.cc ip_moptions.cc)
# Least forms of the parts not built yet; each part replaces its own.
kern_sources(PORTABLE ip_pending.cc)
# TCP.
kern_sources(PORTABLE tcp_auth_key.cc tcp_auth_digest.cc tcp_auth_ok.cc)
kern_sources(PORTABLE tcp_output.cc tcp_output_opts.cc tcp_output_persist.cc tcp_output_mtag.cc
  tcp_output_sysctl.cc tcp_sack.cc tcp_sack_rcv.cc tcp_respond.cc tcp_respond_reset.cc
  tcp_ctlinput.cc)
# TCP reassembly, option parsing, MSS and round-trip estimation; the SYN
# cache and SYN cookies.
kern_sources(PORTABLE tcp_reass.cc tcp_options.cc tcp_mss.cc tcp_rtt.cc)
kern_sources(PORTABLE tcp_syncache.cc tcp_syncache_add.cc tcp_syncache_respond.cc
  tcp_syncache_socket.cc tcp_syncookie.cc)
# TCP input: acceptance, state processing, recovery and time-wait.
kern_sources(PORTABLE tcp_input.cc tcp_input_state.cc tcp_input_recovery.cc tcp_input_timewait.cc)
kern_sources(PORTABLE tcp_usrreq.cc tcp_usrreq_conn.cc tcp_ctloutput.cc)
kern_sources(PORTABLE tcp_subr.cc tcp_subr_template.cc tcp_subr_maxseg.cc tcp_subr_inflight.cc
  tcp_isn.cc tcp_timewait_rec.cc tcp_sysctl.cc tcp_sysctl_drop.cc)
kern_sources(PORTABLE tcp_timer.cc tcp_timer_2msl.cc tcp_timer_kvr.cc tcp_timer_sysctl.cc
  tcp_mss_table.cc)
# The throttle on challenge ACKs, shared by every path that sends them.
kern_sources(PORTABLE tcp_challenge_ack.cc)
