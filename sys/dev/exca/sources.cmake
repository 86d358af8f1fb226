kern_sources(PORTABLE exca.cc)
