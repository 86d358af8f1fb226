# The ISO family: its domain and tables, addresses, CLNP input, output,
# segmentation and error reports, the ES-IS/IS-IS and raw CLNP sockets.
kern_sources(PORTABLE iso_proto.cc iso_rtable.cc iso_ifaddr.cc iso_cksum.cc iso_debug.cc)
kern_sources(PORTABLE clnp_header.cc clnp_input.cc clnp_intr.cc clnp_local.cc clnp_output.cc
  clnp_er.cc clnp_frag.cc clnp_reass.cc)
kern_sources(PORTABLE iso_usrreq.cc esis.cc clnp_raw.cc iso_ether.cc iso_fddi.cc)
kern_sources(PORTABLE iso_p2p.cc iso_sppp.cc iso_gre.cc iso_bundle.cc iso_lsi.cc iso_fr.cc iso_atm.cc
  iso_loop.cc)
