kern_sources(PORTABLE nfs_syscalls.cc nfs_srvsock.cc nfs_srvcache.cc nfs_srvsubs.cc
  nfs_serv_attr.cc nfs_serv_lookup.cc nfs_serv_rw.cc nfs_serv_gather.cc nfs_serv_create.cc nfs_serv_remove.cc
  nfs_serv_readdir.cc)
