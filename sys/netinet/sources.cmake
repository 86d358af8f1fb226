kern_sources(PORTABLE in_rtable.cc in_resolve.cc in_iff.cc in_dfw_proto.cc)
kern_sources(PORTABLE in6_ifdest.cc)
