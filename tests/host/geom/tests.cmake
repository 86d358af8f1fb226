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
add_executable(cmpr_index_fuzz_replay
  ${CMAKE_SOURCE_DIR}/tests/fuzz/cmpr_index_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cc
  $<TARGET_OBJECTS:kern_host>)
target_compile_options(cmpr_index_fuzz_replay PRIVATE ${KERN_HOST_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}")
add_test(NAME cmpr_index_fuzz_replay
  COMMAND cmpr_index_fuzz_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/cmpr_index)
set_tests_properties(cmpr_index_fuzz_replay PROPERTIES LABELS host)

# The partition classes in the live graph (with the GEOM threads) on a disk
# partitioned by the util-linux tools.
host_test(NAME geom_taste_tests SOURCES
  test_part_taste.cc
  ${CMAKE_SOURCE_DIR}/tests/host/vfs/memfs.cc
  ${CMAKE_SOURCE_DIR}/tests/host/vfs/disk_fixture.cc)
