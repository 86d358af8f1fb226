kern_sources(PORTABLE if_pfe_ge.cc)
