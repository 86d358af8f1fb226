kern_sources(PORTABLE devfs/devfs_devs.cc)
kern_sources(PORTABLE deadfs/dead_vnops.cc)
