kern_sources(PORTABLE cardbus_cis.cc)
