kern_sources(PORTABLE devfs/devfs_devs.cc)
kern_sources(PORTABLE devfs/devfs_vfsops.cc devfs/devfs_vnops.cc devfs/devfs_specops.cc
  devfs/devfs_fileops.cc)
kern_sources(PORTABLE deadfs/dead_vnops.cc)
