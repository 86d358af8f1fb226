# The circuit cross-connect family: its next hops, configuration and media
# members.
kern_sources(PORTABLE ccc_nh.cc ccc_iff.cc ccc_media.cc
  ccc_ppp_iff.cc ccc_ppp_ifl.cc ccc_ppp_down.cc
  tcc_ether_iff.cc tcc_ether_arp.cc tcc_ether_input.cc)
