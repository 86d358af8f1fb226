kern_sources(PORTABLE in_rtable.cc in_resolve.cc in_iff.cc)
