kern_sources(PORTABLE
  geom_event.cc
  geom_disk.cc
  geom_io.cc
  geom_kern.cc
  geom_subr.cc)
