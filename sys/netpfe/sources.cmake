kern_sources(PORTABLE peer/pfe_peer_ifstate.cc)
kern_sources(PORTABLE peer/pfe_peer.cc peer/pfe_ipc.cc peer/pfe_send.cc peer/pfe_send_mask.cc peer/pfe_ipc_input.cc)
kern_sources(PORTABLE peer/pfe_update.cc peer/pfe_proxy.cc peer/pfe_proxy_deliver.cc peer/pfe_proxy_ops.cc)
kern_sources(PORTABLE families/pfe_stp.cc families/pfe_flow_cp.cc families/pfe_flow_cp_query.cc
  families/pfe_flow_aggr.cc families/pfe_flow_aggr_query.cc)
kern_sources(PORTABLE peer/pfe_proxy_sysctl.cc stats/pfe_stats_req.cc stats/pfe_stats_msg.cc)
kern_sources(PORTABLE peer/pfe_ctrl.cc peer/pfe_peer_life.cc peer/pfe_mastership.cc)
kern_sources(PORTABLE peer/pfe_listener.cc peer/pfe_peertype_mods.cc commit/pfe_resync.cc)
kern_sources(PORTABLE peer/pfe_peer_access.cc commit/pfe_commit_seq.cc)
kern_sources(PORTABLE peer/pfe_send_idl.cc commit/pfe_update_re.cc commit/pfe_update_re_rt.cc families/pfe_sample.cc cos/pfe_dfw.cc cos/pfe_dfw_stats.cc
  cos/pfe_dfw_relay.cc cos/pfe_dfw_re.cc peer/pfe_info.cc
  rt/pfe_dwn_map.cc
  families/pfe_monitor.cc families/pfe_sadb.cc families/if_pfe_es.cc families/if_pfe_es_dev.cc families/if_pfe_es_channel.cc families/if_pfe_es_stat.cc families/if_pfe_es_cookie.cc families/if_pfe_es_pkcs.cc families/pfe_gencfg.cc
  families/pfe_async_opaque.cc families/pfe_query.cc)
kern_sources(PORTABLE if/if_pfe.cc if/if_pfe_msg.cc if/if_pfe_bulk.cc if/if_pfe_msg_ifl.cc)
kern_sources(PORTABLE if/if_pfe_mod.cc stats/if_pfe_counters.cc if/if_pfe_tlv.cc if/if_pfe_tlv_red.cc if/if_pfe_ifd.cc
  if/if_pfe_ifd_sched.cc if/if_pfe_ifd_ka.cc)
kern_sources(PORTABLE if/if_pfe_ctlr.cc if/if_pfe_chan.cc if/if_pfe_chan_sched.cc if/if_pfe_chan_unit.cc if/if_pfe_chan_e3.cc if/if_pfe_ctlr_rep.cc if/pic_pfe_qpic.cc if/if_pfe_ifd_ioctl.cc if/if_pfe_dlci.cc if/if_pfe_services.cc if/if_pfe_services_chan.cc if/if_pfe_services_dump.cc if/if_pfe_services_oalias.cc if/if_pfe_services_hook.cc if/if_pfe_services_ms.cc if/if_pfe_svc_dev.cc if/if_pfe_svc_mod.cc if/if_pfe_svc_stat.cc if/if_pfe_ovmk.cc if/if_pfe_svc_unit.cc if/if_pfe_pppoe_sess.cc if/if_pfe_pppoe_out.cc if/if_pfe_tun.cc
  if/if_pfe_tunnel.cc if/if_pfe_tun_dev.cc if/if_pfe_tun_ifd.cc
  if/if_pfe_tun_rewrite.cc)
kern_sources(PORTABLE if/if_pfe_point.cc if/if_pfe_ccc_status.cc if/if_pfe_wait.cc if/if_pfe_vc.cc
  if/if_pfe_subs.cc if/if_pfe_input_ioctl.cc if/if_pfe_vpls.cc)
kern_sources(PORTABLE rt/rt_pfe_filter.cc rt/rt_pfe_veto.cc rt/rt_pfe_msg.cc rt/rt_pfe_table.cc
  rt/rt_pfe_prefix.cc rt/rt_pfe_nh.cc rt/rt_pfe_nh_msg.cc rt/rt_pfe_nh_msg_crypto.cc rt/rt_pfe_nh_proto.cc)
kern_sources(PORTABLE rt/rt_pfe_nh_msg_kinds.cc rt/rt_pfe_nh_derived.cc
  stats/rt_pfe_prefix_stats.cc stats/rt_pfe_nh_stats.cc rt/rt_pfe_nh_resolve.cc rt/rt_pfe_transit.cc)
kern_sources(PORTABLE commit/pfe_commit.cc commit/pfe_commit_pseudo.cc commit/pfe_commit_update.cc commit/pfe_commit_relay.cc
  commit/pfe_commit_request.cc commit/pfe_commit_pacing.cc commit/pfe_re_ctrl.cc)
kern_sources(PORTABLE stats/rt_re_stats.cc)
# Aggregate next hops and the engines' aggregate membership.
kern_sources(PORTABLE rt/rt_pfe_agg.cc rt/rt_pfe_agg_send.cc rt/rt_pfe_agg_member.cc rt/rt_pfe_agg_backup.cc
    rt/rt_pfe_agg_deps.cc)
# Platform hooks, the TTP packet path and the forwarding-engine taps.
kern_sources(PORTABLE if/if_pfe_platform.cc stats/if_pfe_platform_stats.cc)
kern_sources(PORTABLE peer/if_pfe_ttp_hdr.cc peer/if_pfe_ttp_plane.cc peer/if_pfe_ttp_input.cc
  peer/if_pfe_ttp_output.cc)
kern_sources(PORTABLE if/if_pfe_tap.cc)
# The receive path of the interface layer and the statistics requests.
kern_sources(PORTABLE if/if_pfe_rx.cc if/if_pfe_rx_ifm.cc if/if_pfe_rx_media.cc if/if_pfe_rx_fwd.cc
  families/if_pfe_rx_families.cc)
kern_sources(PORTABLE stats/if_pfe_stat_req.cc stats/if_pfe_stat_reply.cc stats/if_pfe_stat_method.cc stats/if_pfe_encap_stats.cc stats/if_pfe_agg_stat.cc stats/if_pfe_agg_stat_ifd.cc
  stats/if_pfe_stat_iff.cc stats/if_pfe_stat_ifvc.cc stats/if_pfe_stat_queue.cc stats/if_pfe_counters_sum.cc
  stats/if_pfe_stat_relay.cc stats/if_pfe_stat_mac.cc stats/if_pfe_stat_optics.cc)
kern_sources(PORTABLE cos/pfe_cos_msg.cc cos/pfe_cos_update.cc cos/pfe_cos_update_re.cc cos/pfe_cos_query.cc
    cos/pfe_cos_readback.cc)
# PIC peers: the TCP listener and the admission of each card's connection.
kern_sources(PORTABLE pic/pic_listen.cc pic/pic_module.cc)
kern_sources(PORTABLE pic/pic_vectors.cc pic/pic_update.cc pic/pic_l2tp_update.cc pic/pic_ifa_update.cc pic/pic_if_update.cc pic/pic_state_re.cc
  pic/pic_request.cc)
kern_sources(PORTABLE if/if_lt.cc if/if_lt_unit.cc if/if_lt_iff.cc if/if_vt.cc if/if_pfe_tun_devcfg.cc
  if/if_lsi_capable.cc)
