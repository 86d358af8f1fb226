kern_sources(PORTABLE vlx_caps.cc)
