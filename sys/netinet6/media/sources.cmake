# IPv6 over the WAN media: ATM, frame relay and the point-to-point links.
kern_sources(PORTABLE in6_wan_hdr.cc in6_wan_unit.cc in6_media_iff.cc in6_media_out.cc
  in6_media_nh.cc in6_vc_ifa.cc in6_vc_medium.cc in6_p2p_ifa.cc in6_nbr_req.cc)
kern_sources(PORTABLE in6_atm.cc in6_atm_nbr.cc in6_fr.cc in6_fr_nbr.cc
  in6_sppp.cc in6_pppoe.cc in6_bundle.cc in6_mlppp.cc in6_mfr.cc in6_lsi.cc in6_tunnel.cc in6_vt.cc)
