kern_sources(PORTABLE
  geom_dev.cc
  geom_disk.cc
  geom_event.cc
  geom_io.cc
  geom_kern.cc
  geom_subr.cc
  geom_vfs.cc)
