# The version 4 client: COMPOUND marshalling, the upcall device and the
# identity map, and the mount's own logic.
host_test(NAME nfs4_tests SOURCES ../mbuf/mbuf_fixture.cc test_nfs4_xdr.cc test_nfs4dev.cc
  test_nfs4_mount.cc)
