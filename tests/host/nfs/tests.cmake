host_test(NAME nfs_tests SOURCES ../mbuf/mbuf_fixture.cc test_nfs_mbuf.cc test_nfs_xdr.cc
          test_nfs_rpc.cc test_rpc_rexmit.cc
          test_nfs_socket.cc test_nfs_args.cc test_nfs_cache.cc
          test_nfs_lock.cc test_nfs_iod.cc test_nfs_node.cc test_nfs_pager_write.cc test_nfs_setattr.cc test_nfs_lookup.cc
          test_nfs_vfsops.cc test_nfs_readdir.cc test_nfsrv.cc ../vfs/memfs.cc)
