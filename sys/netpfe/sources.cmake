kern_sources(PORTABLE pfe_peer_ifstate.cc)
kern_sources(PORTABLE pfe_peer.cc pfe_ipc.cc pfe_send.cc pfe_send_mask.cc pfe_ipc_input.cc)
kern_sources(PORTABLE pfe_update.cc pfe_proxy.cc pfe_proxy_deliver.cc pfe_proxy_ops.cc)
kern_sources(PORTABLE pfe_stp.cc)
kern_sources(PORTABLE pfe_proxy_sysctl.cc pfe_stats_req.cc pfe_stats_msg.cc)
kern_sources(PORTABLE pfe_ctrl.cc pfe_peer_life.cc pfe_mastership.cc)
kern_sources(PORTABLE pfe_listener.cc pfe_peertype_mods.cc pfe_resync.cc)
kern_sources(PORTABLE pfe_peer_access.cc pfe_commit_seq.cc)
kern_sources(PORTABLE pfe_send_idl.cc pfe_update_re.cc pfe_sample.cc pfe_dfw.cc pfe_dfw_stats.cc
  pfe_dfw_relay.cc pfe_dfw_re.cc pfe_info.cc
  pfe_dwn_map.cc
  pfe_monitor.cc pfe_sadb.cc if_pfe_es.cc if_pfe_es_dev.cc pfe_gencfg.cc)
kern_sources(PORTABLE if_pfe.cc if_pfe_msg.cc if_pfe_bulk.cc if_pfe_msg_ifl.cc)
kern_sources(PORTABLE if_pfe_mod.cc if_pfe_counters.cc if_pfe_tlv.cc if_pfe_tlv_red.cc if_pfe_ifd.cc
  if_pfe_ifd_sched.cc if_pfe_ifd_ka.cc)
kern_sources(PORTABLE if_pfe_ctlr.cc if_pfe_chan.cc if_pfe_chan_sched.cc if_pfe_chan_unit.cc if_pfe_chan_e3.cc if_pfe_ctlr_rep.cc pic_pfe_qpic.cc if_pfe_ifd_ioctl.cc if_pfe_dlci.cc if_pfe_services.cc if_pfe_tun.cc)
kern_sources(PORTABLE if_pfe_point.cc if_pfe_wait.cc if_pfe_vc.cc
  if_pfe_subs.cc)
kern_sources(PORTABLE rt_pfe_filter.cc rt_pfe_veto.cc rt_pfe_msg.cc rt_pfe_table.cc
  rt_pfe_prefix.cc rt_pfe_nh.cc rt_pfe_nh_msg.cc rt_pfe_nh_proto.cc)
kern_sources(PORTABLE rt_pfe_nh_msg_kinds.cc rt_pfe_nh_derived.cc
  rt_pfe_prefix_stats.cc rt_pfe_nh_stats.cc rt_pfe_nh_resolve.cc rt_pfe_transit.cc)
kern_sources(PORTABLE pfe_commit.cc pfe_commit_pseudo.cc pfe_commit_update.cc pfe_commit_relay.cc
  pfe_commit_request.cc pfe_commit_pacing.cc pfe_re_ctrl.cc)
kern_sources(PORTABLE rt_re_stats.cc)
# Aggregate next hops and the engines' aggregate membership.
kern_sources(PORTABLE rt_pfe_agg.cc rt_pfe_agg_send.cc rt_pfe_agg_member.cc rt_pfe_agg_backup.cc
    rt_pfe_agg_deps.cc)
# Platform hooks, the TTP packet path and the forwarding-engine taps.
kern_sources(PORTABLE if_pfe_platform.cc if_pfe_platform_stats.cc)
kern_sources(PORTABLE if_pfe_ttp_hdr.cc if_pfe_ttp_plane.cc if_pfe_ttp_input.cc
  if_pfe_ttp_output.cc)
kern_sources(PORTABLE if_pfe_tap.cc)
# The receive path of the interface layer and the statistics requests.
kern_sources(PORTABLE if_pfe_rx.cc if_pfe_rx_ifm.cc if_pfe_rx_media.cc if_pfe_rx_fwd.cc
  if_pfe_rx_families.cc)
kern_sources(PORTABLE if_pfe_stat_req.cc if_pfe_stat_reply.cc if_pfe_stat_method.cc
  if_pfe_stat_iff.cc if_pfe_stat_ifvc.cc if_pfe_stat_queue.cc if_pfe_counters_sum.cc
  if_pfe_stat_relay.cc if_pfe_stat_mac.cc if_pfe_stat_optics.cc)
kern_sources(PORTABLE pfe_cos_msg.cc pfe_cos_update.cc pfe_cos_update_re.cc pfe_cos_query.cc
    pfe_cos_readback.cc)
