kern_sources(PORTABLE nfs4_rpc.cc nfs4_xdr.cc nfs4_ops.cc nfs4dev.cc nfs4_idmap.cc
  nfs4_vnops.cc nfs4_attr.cc nfs4_namei.cc nfs4_io.cc nfs4_readdir.cc
  nfs4_vfsops.cc)
