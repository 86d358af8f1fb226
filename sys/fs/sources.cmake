kern_sources(PORTABLE devfs/devfs_devs.cc)
kern_sources(PORTABLE devfs/devfs_vfsops.cc devfs/devfs_vnops.cc devfs/devfs_specops.cc
  devfs/devfs_fileops.cc)
kern_sources(PORTABLE deadfs/dead_vnops.cc)
kern_sources(PORTABLE cd9660/fs_vfsdev.cc cd9660/cd9660_util.cc cd9660/cd9660_node.cc
  cd9660/cd9660_rrip.cc cd9660/cd9660_lookup.cc cd9660/cd9660_vnops.cc cd9660/cd9660_vfsops.cc)
kern_sources(PORTABLE msdosfs/msdosfs_conv.cc msdosfs/msdosfs_fat.cc msdosfs/msdosfs_denode.cc
  msdosfs/msdosfs_lookup.cc msdosfs/msdosfs_vfsops.cc msdosfs/msdosfs_vnops.cc
  msdosfs/msdosfs_dirops.cc)
kern_sources(PORTABLE devfs/devfs_rule.cc)
kern_sources(PORTABLE pseudofs/pseudofs.cc pseudofs/pseudofs_fileno.cc pseudofs/pseudofs_vncache.cc
  pseudofs/pseudofs_vnops.cc)
kern_sources(PORTABLE procfs/procfs.cc procfs/procfs_status.cc procfs/procfs_map.cc
  procfs/procfs_ctl.cc procfs/procfs_dbg.cc)
kern_sources(PORTABLE nullfs/null_subr.cc nullfs/null_vfsops.cc nullfs/null_vnops.cc)
kern_sources(PORTABLE fifofs/fifo_vnops.cc fifofs/fifo_fileops.cc)
