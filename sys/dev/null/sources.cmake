kern_sources(PORTABLE null.cc)
