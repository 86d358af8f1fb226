kern_sources(PORTABLE randomdev.cc)
