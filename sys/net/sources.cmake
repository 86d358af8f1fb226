kern_sources(PORTABLE if_stp.cc if_stp_sysctl.cc if_802_3ad.cc if_802_3ad_input.cc if_lacp_rcv.cc if_lacp_mux.cc if_agg_ae.cc if_agg_member.cc if_agg_filter.cc if_ether_oam.cc if_llc2.cc if_wan_media.cc
  if.cc if_alias.cc if_dev.cc if_fam.cc if_gen.cc if_ift.cc nhid.cc radix.cc rnh.cc rnh_rusage.cc rnh_list.cc rnh_unicast.cc rnh_addi.cc if_fddi.cc
  route.cc route_lookup.cc route_rpf.cc route_stats.cc route_table.cc pic.cc if_ksdb.cc
  bpf_filter.cc bpf_if.cc bpf.cc
  netisr.cc netdaemon.cc rnh_members.cc rnh_idxd.cc rnh_indr.cc rnh_sample.cc rnh_comp.cc rnh_mnh.cc rnh_mnh_member.cc
  rnh_resolve.cc rnh_flood.cc rnh_service.cc rnh_twin.cc
  rt_cos.cc rt_irb_mnh.cc raw_if.cc raw_if_usrreq.cc if_vrrp_output.cc)
kern_sources(PORTABLE if_stats.cc if_vc.cc)
kern_sources(PORTABLE rt_delay_unref.cc rt_owner.cc if_pointchange.cc if_stats_mac.cc if_agg_linkstate.cc)
kern_sources(PORTABLE if_ioctl.cc if_timer.cc if_pred.cc if_linkisr.cc if_list.cc if_list_flags.cc if_list_nh.cc if_unnum.cc if_creator.cc if_sysctl.cc)
kern_sources(PORTABLE if_ethersubr.cc if_ether_lladdr.cc if_ether_prio.cc if_ether_filter.cc if_ether_req.cc if_ether_ifl.cc
  if_ether_fam.cc if_ether_vlan.cc if_ether_point.cc if_ether_hdr.cc if_ether_msvc.cc if_hw_token.cc)
kern_sources(PORTABLE if_dialer.cc if_filter.cc if_fambind.cc if_famops.cc if_ether_famout.cc)
kern_sources(PORTABLE rnh_backup_type.cc if_famnh.cc)
kern_sources(PORTABLE route_ifdest.cc)
kern_sources(PORTABLE if_pseudo.cc)
kern_sources(PORTABLE rt_pfeproto.cc)
kern_sources(PORTABLE pfe_query.cc)
kern_sources(PORTABLE if_tunnel.cc if_tunnel_cookie.cc if_tunnel_addr.cc if_tunnel_unit.cc if_tunnel_msg.cc
  if_gresubr.cc if_ipipsubr.cc if_pimsubr.cc if_pimesubr.cc if_mtsubr.cc
  if_tunnel_routes.cc)
kern_sources(PORTABLE if_lt_encaps.cc if_lt_config.cc if_lt_mac.cc if_lt_peer.cc if_lt_family.cc)
kern_sources(PORTABLE nbr_bound.cc)
kern_sources(PORTABLE rts_log_limit.cc)
kern_sources(PORTABLE rnh_special.cc ifa_elect.cc ifa_group.cc)
kern_sources(PORTABLE mcast_group.cc mcast_group_route.cc)
kern_sources(PORTABLE rttable_family.cc)
kern_sources(PORTABLE ipsec_sadb.cc ipsec_sadb_replay.cc ipsec_sadb_stats.cc
  ipsec_sadb_sainfo.cc)
kern_sources(PORTABLE slcompress.cc slcompress_in.cc if_mlsubr.cc if_mlpending.cc if_mlops.cc if_mlswitch.cc if_mloptions.cc if_mlinfo.cc if_mlreplica.cc)
