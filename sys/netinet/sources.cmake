# The folder and its subfolders share this one list: the order of its files
# is the link order, which the start-up sort (init_main.cc) follows for
# entries of equal keys.
kern_sources(PORTABLE in_rtable.cc in_resolve.cc in_iff.cc in_dfw_proto.cc in_dfw.cc in_dfw_hooks.cc)
kern_sources(PORTABLE in6_ifdest.cc)
kern_sources(PORTABLE ip/ip_init.cc ip/ip_rttable.cc ip/ip_recv_input.cc ip/ip_queues.cc in_iffconfig.cc)
kern_sources(PORTABLE ip/ip_local.cc ip/ip_redirect_ctl.cc in_special.cc in_nhlocal.cc in_rtb_lookup.cc)
kern_sources(PORTABLE ip/ip_rtmatch.cc ip/ip_nhreq.cc ip/ip_multirt_fanout.cc in_tunnel.cc in_tunnel_family.cc
  in_gre_rewrite.cc in_vt.cc)
kern_sources(PORTABLE frag_bounds.cc ip/ip_reass.cc ip/ip_id.cc ip/ip_fragment.cc ip/ip_output.cc
  ip/ip_label_output.cc)
kern_sources(PORTABLE in_chkaddrs.cc in_ifaddr.cc in_primary.cc arp/arp_ifarequest.cc in_ether.cc in_ether_input.cc
  in_ifalrequest.cc)
kern_sources(PORTABLE arp/arp_queue.cc arp/arp_cache.cc arp/arp_nh.cc arp/arp_input.cc arp/arp_iff.cc
  arp/arp_static.cc)
kern_sources(PORTABLE icmp/icmp_bucket.cc icmp/icmp_error.cc icmp/icmp_input.cc icmp/icmp_reflect.cc)
kern_sources(PORTABLE raw/raw_ip.cc raw/raw_ip_input.cc raw/raw_ip_output.cc)
kern_sources(PORTABLE in_loop.cc in_loop_ifa.cc in_dsc.cc in_lsi.cc in_lt.cc in_pimd.cc)
kern_sources(PORTABLE pcb/in_pcb.cc pcb/in_pcb_lookup.cc pcb/in_pcb_bind.cc pcb/in_pcb_connect.cc pcb/in_pcb_export.cc
  pcb/in_pcb_clones.cc pcb/ipport.cc in_rmx.cc)
kern_sources(PORTABLE udp/udp_init.cc udp/udp_input.cc udp/udp_append.cc udp/udp_cksum.cc udp/udp_ctlinput.cc
  udp/udp_output.cc udp/udp_usrreq.cc)
kern_sources(PORTABLE ip/ip_options.cc ip/ip_options_rec.cc ip/ip_cmsg.cc ip/ip_pfetag.cc ip/ip_savecontrol.cc
  ip/ip_ctloutput.cc)
kern_sources(PORTABLE in_mcast.cc in_mcast_tree.cc igmp/igmp.cc igmp/igmp_input.cc
  igmp/igmp_output.cc ip/ip_moptions.cc)
# Least forms of the parts not built yet; each part replaces its own.
kern_sources(PORTABLE ip/ip_pending.cc ip/ip_kvr.cc)
# TCP.
kern_sources(PORTABLE tcp/tcp_auth_key.cc tcp/tcp_auth_digest.cc tcp/tcp_auth_ok.cc)
kern_sources(PORTABLE tcp/tcp_output.cc tcp/tcp_output_opts.cc tcp/tcp_output_persist.cc tcp/tcp_output_mtag.cc
  tcp/tcp_output_sysctl.cc tcp/tcp_sack.cc tcp/tcp_sack_rcv.cc tcp/tcp_respond.cc tcp/tcp_respond_reset.cc
  tcp/tcp_ctlinput.cc)
# TCP reassembly, option parsing, MSS and round-trip estimation; the SYN
# cache and SYN cookies.
kern_sources(PORTABLE tcp/tcp_reass.cc tcp/tcp_options.cc tcp/tcp_mss.cc tcp/tcp_rtt.cc)
kern_sources(PORTABLE tcp/tcp_syncache.cc tcp/tcp_syncache_add.cc tcp/tcp_syncache_respond.cc
  tcp/tcp_syncache_socket.cc tcp/tcp_syncookie.cc)
# TCP input: acceptance, state processing, recovery and time-wait.
kern_sources(PORTABLE tcp/tcp_input.cc tcp/tcp_input_state.cc tcp/tcp_input_recovery.cc tcp/tcp_input_timewait.cc)
kern_sources(PORTABLE tcp/tcp_usrreq.cc tcp/tcp_usrreq_conn.cc tcp/tcp_ctloutput.cc)
kern_sources(PORTABLE tcp/tcp_subr.cc tcp/tcp_subr_template.cc tcp/tcp_subr_maxseg.cc tcp/tcp_subr_inflight.cc
  tcp/tcp_isn.cc tcp/tcp_timewait_rec.cc tcp/tcp_sysctl.cc tcp/tcp_sysctl_drop.cc)
kern_sources(PORTABLE tcp/tcp_timer.cc tcp/tcp_timer_2msl.cc tcp/tcp_timer_kvr.cc tcp/tcp_timer_sysctl.cc
  tcp/tcp_mss_table.cc)
# The throttle on challenge ACKs, shared by every path that sends them.
kern_sources(PORTABLE tcp/tcp_challenge_ack.cc)
# IPv4 on IPsec services units: the family, its cookies, the units and
# the SAs' next hops.
kern_sources(PORTABLE ipsec/ipsec_iff.cc ipsec/ipsec_cookie.cc ipsec/ipsec_ifl.cc ipsec/ipsec_nh.cc
  ipsec/ipsec_output.cc ipsec/ipsec_ifa.cc ipsec/ipsec_ctlinput.cc ipsec/ipsec_sysctl.cc)
# IPv4 and IPv6 on services units: the services header, the families,
# their output and addresses.
kern_sources(PORTABLE services/in_services_hdr.cc services/in_services.cc
  services/in_services_output.cc services/in_services_ifa.cc services/in_card.cc)
