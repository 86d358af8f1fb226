kern_sources(PORTABLE nfs_records.cc nfs_sig.cc nfs_socket.cc nfs_request.cc nfs_args.cc nfs_diskless.cc
  nfs_cache.cc nfsm_node.cc nfs_lock.cc nfs_node.cc nfs_vnops.cc nfs_namei.cc nfs_rpcio.cc nfs_bio.cc nfs_pages.cc nfs_iod.cc nfs_readdir.cc
  nfs_vfsops.cc)
