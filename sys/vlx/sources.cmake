kern_sources(PORTABLE vlx_bootdev.cc vlx_caps.cc)
