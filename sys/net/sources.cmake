kern_sources(PORTABLE if_stp_ifstate.cc)
