# The folder and its subfolders share this one list: the order of its files
# is the link order, which the start-up sort (init_main.cc) follows for
# entries of equal keys. (cos/ and dfw/ keep lists of their own.)
kern_sources(PORTABLE if_stp.cc if_stp_sysctl.cc agg/if_802_3ad.cc agg/if_802_3ad_input.cc agg/if_lacp_rcv.cc agg/if_lacp_mux.cc agg/if_agg_ae.cc agg/if_agg_member.cc agg/if_agg_member_req.cc agg/if_agg_filter.cc ether/if_ether_oam.cc ether/if_llc2.cc if_wan_media.cc
  if.cc if_alias.cc if_dev.cc if_fam.cc if_gen.cc if_ift.cc rnh/nhid.cc route/radix.cc rnh/rnh.cc rnh/rnh_rusage.cc rnh/rnh_list.cc rnh/rnh_unicast.cc rnh/rnh_addi.cc ether/if_fddi.cc
  route/route.cc route/route_lookup.cc route/route_rpf.cc route/route_stats.cc route/route_table.cc pic.cc if_ksdb.cc
  bpf/bpf_filter.cc bpf/bpf_if.cc bpf/bpf.cc
  netisr.cc netdaemon.cc rnh/rnh_members.cc rnh/rnh_idxd.cc rnh/rnh_indr.cc rnh/rnh_sample.cc rnh/rnh_comp.cc rnh/rnh_mnh.cc rnh/rnh_mnh_member.cc
  rnh/rnh_resolve.cc rnh/rnh_flood.cc rnh/rnh_service.cc rnh/rnh_twin.cc
  route/rt_cos.cc rnh/rt_irb_mnh.cc raw_if.cc raw_if_usrreq.cc if_vrrp_output.cc)
kern_sources(PORTABLE if_stats.cc if_vc.cc)
kern_sources(PORTABLE rnh/rt_delay_unref.cc route/rt_owner.cc if_pointchange.cc if_stats_mac.cc agg/if_agg_linkstate.cc)
kern_sources(PORTABLE if_ioctl.cc if_timer.cc if_pred.cc if_linkisr.cc if_list.cc if_list_flags.cc if_list_nh.cc if_unnum.cc if_creator.cc if_sysctl.cc)
kern_sources(PORTABLE ether/if_ethersubr.cc ether/if_ether_lladdr.cc ether/if_ether_prio.cc ether/if_ether_filter.cc ether/if_ether_req.cc ether/if_ether_ifl.cc
  ether/if_ether_fam.cc ether/if_ether_vlan.cc ether/if_ether_point.cc ether/if_ether_hdr.cc ether/if_ether_msvc.cc ether/if_hw_token.cc)
kern_sources(PORTABLE if_dialer.cc if_filter.cc if_fambind.cc if_famops.cc ether/if_ether_famout.cc)
kern_sources(PORTABLE rnh/rnh_backup_type.cc if_famnh.cc)
kern_sources(PORTABLE route/route_ifdest.cc)
kern_sources(PORTABLE if_pseudo.cc)
kern_sources(PORTABLE route/rt_pfeproto.cc)
kern_sources(PORTABLE pfe_query.cc)
kern_sources(PORTABLE tunnel/if_tunnel.cc tunnel/if_tunnel_cookie.cc tunnel/if_tunnel_addr.cc tunnel/if_tunnel_unit.cc tunnel/if_tunnel_msg.cc
  tunnel/if_gresubr.cc tunnel/if_ipipsubr.cc tunnel/if_pimsubr.cc tunnel/if_pimesubr.cc tunnel/if_mtsubr.cc
  tunnel/if_tunnel_routes.cc)
kern_sources(PORTABLE lt/if_lt_encaps.cc lt/if_lt_config.cc lt/if_lt_mac.cc lt/if_lt_peer.cc lt/if_lt_family.cc)
kern_sources(PORTABLE nbr_bound.cc)
kern_sources(PORTABLE rts_log_limit.cc)
kern_sources(PORTABLE rnh/rnh_special.cc ifa_elect.cc ifa_group.cc)
kern_sources(PORTABLE mcast/mcast_group.cc mcast/mcast_group_route.cc)
kern_sources(PORTABLE route/rttable_family.cc)
kern_sources(PORTABLE ipsec/ipsec_sadb.cc ipsec/ipsec_sadb_replay.cc ipsec/ipsec_sadb_stats.cc
  ipsec/ipsec_sadb_sainfo.cc)
kern_sources(PORTABLE slcompress.cc slcompress_in.cc ml/if_mlsubr.cc ml/if_mlpending.cc ml/if_mlops.cc ml/if_mlswitch.cc ml/if_mloptions.cc ml/if_mlinfo.cc ml/if_mlreplica.cc)
