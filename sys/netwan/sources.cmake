kern_sources(PORTABLE if_pfe_sonet_opts.cc if_pfe_sonet_msg.cc if_pfe_sonet_alarm.cc if_pfe_sonet_stats.cc if_pfe_sonet_aps.cc
  if_aps_group.cc if_aps_group_msg.cc if_tdm_reply.cc if_chan_ds1_reply.cc if_chan_ds1_stats.cc
  if_serial.cc if_serial_opts.cc if_serial_stat.cc if_ctlr_media.cc if_ctlr.cc if_media_tlv.cc if_media_ipc.cc if_media_info.cc
  if_media_stat.cc if_media_update.cc if_ctlr_stat.cc if_tdm_opts.cc if_tdm_msg.cc if_media_ds3.cc if_media_e3.cc if_media_ds1.cc
  if_media_ds0.cc if_media_link.cc if_tdm_dev.cc if_chan_ds1_dev.cc
  if_chan_ds3_dev.cc if_chan_ds0_dev.cc if_tdm_stat.cc
  if_tdm_counters.cc
  if_wan_dev.cc if_wan_stats.cc if_pfe_vp.cc if_pfe_pos.cc if_wan_link.cc if_wan_input.cc if_wan_bind.cc if_media_set.cc
  wan_rx_log.cc)
kern_sources(PORTABLE if_uppp.cc if_uppp_opts.cc if_uppp_cp.cc if_uppp_ka.cc if_uppp_pc.cc if_uppp_ifl.cc if_uppp_switch.cc if_spppsubr.cc if_sppp_config.cc if_sppp_keepalive.cc if_sppp_lcp.cc if_cisco.cc)
kern_sources(PORTABLE if_mlppp.cc if_mlppp_member.cc if_pppoe_disc.cc if_pppoe_sess.cc if_pppoe_idle.cc if_pppoe_ifl.cc if_wenpic.cc)
