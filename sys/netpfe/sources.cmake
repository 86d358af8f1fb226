kern_sources(PORTABLE pfe_peer_ifstate.cc)
