kern_sources(PORTABLE nfs_mbuf.cc nfs_xdr.cc nfs_rpc.cc rpc_rexmit.cc)
