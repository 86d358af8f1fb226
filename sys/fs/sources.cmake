kern_sources(PORTABLE devfs/devfs_devs.cc)
kern_sources(PORTABLE deadfs/dead_vnops.cc)
kern_sources(PORTABLE cd9660/fs_vfsdev.cc cd9660/cd9660_util.cc cd9660/cd9660_node.cc
  cd9660/cd9660_rrip.cc cd9660/cd9660_lookup.cc cd9660/cd9660_vnops.cc cd9660/cd9660_vfsops.cc)
