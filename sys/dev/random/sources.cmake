kern_sources(PORTABLE randomdev.cc yarrow.cc)
