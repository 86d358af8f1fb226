kern_sources(PORTABLE devfs/devfs_devs.cc)
