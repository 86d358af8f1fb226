# zlib's header is read after the kernel's names in a batch: this source stands alone.
list(APPEND HOST_TEST_ALONE ${CMAKE_CURRENT_LIST_DIR}/test_md.cc)
host_test(NAME geom_tests SOURCES
  test_topology.cc
  test_io.cc
  test_dev.cc
  test_md.cc
  test_rootmount_parse.cc
  test_md_vnode.cc
  ${CMAKE_SOURCE_DIR}/tests/host/vfs/memfs.cc)

# The compressed-image fuzz target, replayed over its corpus.
fuzz_replay(cmpr_index)

# The partition classes in the live graph (with the GEOM threads) on a disk
# partitioned by the util-linux tools.
host_test(NAME geom_taste_tests SOURCES
  test_part_taste.cc
  ${CMAKE_SOURCE_DIR}/tests/host/vfs/memfs.cc
  ${CMAKE_SOURCE_DIR}/tests/host/vfs/disk_fixture.cc)
