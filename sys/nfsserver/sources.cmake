kern_sources(PORTABLE nfs_syscalls.cc nfs_srvsock.cc nfs_srvcache.cc nfs_srvsubs.cc
  nfs_serv_attr.cc nfs_serv_pending.cc)
