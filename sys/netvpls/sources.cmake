# The VPLS family: its table and family records, tokens, MAC learning.
kern_sources(PORTABLE vpls_rtb_aux.cc vpls_iff_aux.cc vpls_vtag.cc vpls_token.cc vpls_token_gencfg.cc vpls_stat.cc
  vpls_token_rt.cc vpls_learn.cc vpls_learn_query.cc vpls_learn_smac.cc vpls_l2addr_msg.cc vpls_flood.cc
  vpls_sysctl.cc vpls_route_watch.cc
  vpls_tlv.cc vpls_rtb_tlv.cc vpls_tlv_get.cc vpls_stp.cc vpls_common_data.cc vpls_msg_attr.cc vpls_brevik.cc
  vpls_mastership.cc
  vpls_media_iff.cc vpls_media_info.cc vpls_media_nh.cc vpls_media_stats.cc vpls_lt.cc
  vpls_control.cc vpls_output.cc vpls_deliver.cc vpls_socket.cc vpls_init.cc
  vpls_rttable.cc vpls_lc_flood.cc if_lc.cc)
# The packet path: input checks, L3 intercept, learning, bridging.
kern_sources(PORTABLE vpls_input.cc vpls_intercept.cc vpls_bridge.cc vpls_irb_input.cc
  vpls_ve_output.cc)
# The IRB device's units: their VPLS binding, state, MTU and tracked next hops.
kern_sources(PORTABLE if_irb_unit.cc if_irb_bind.cc if_irb_nhid.cc if_irb_l2name.cc
  if_irb_sysctl.cc if_irb_filter.cc if_irb_output.cc if_irb_mnh.cc
  if_irb_dev.cc if_irb_ifl.cc if_irb_dmac.cc if_irb_rewrite.cc if_irb_resolvers.cc
  if_irb_labels.cc)
