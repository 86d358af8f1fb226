kern_sources(PORTABLE in_rtable.cc)
