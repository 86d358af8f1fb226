kern_sources(PORTABLE geom_io.cc)
