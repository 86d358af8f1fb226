# The IPv4 bindings of the WAN media, one file group per medium.
kern_sources(PORTABLE in_media.cc in_bundle.cc in_mfr.cc in_vp.cc in_ppp_state.cc in_frame.cc
  in_frame_ifa.cc in_frame_ml.cc in_mlppp.cc in_ml_member.cc)
kern_sources(PORTABLE in_wan_send.cc in_wan_ifa.cc in_wan_config.cc in_uppp.cc
  in_wan_layers.cc)
kern_sources(PORTABLE in_atm.cc in_atm_rewrite.cc in_atm_nh.cc in_atm_eoa.cc in_atm_vcmap.cc
  in_atm_ifa.cc)
kern_sources(PORTABLE in_ppp.cc in_ppp_ml.cc in_pppoe.cc in_pppoe_hdr.cc)
# IPv4 on st units: subnets, peers and their virtual circuits.
kern_sources(PORTABLE in_st.cc)
