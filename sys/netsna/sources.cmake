kern_sources(PORTABLE sna_domain.cc sna_usrreq.cc)
