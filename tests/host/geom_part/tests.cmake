# GEOM control requests, and the partition-table codecs: the PC boot record with its extended chain
# and the traditional disklabel, on crafted tables and on tables written by
# the util-linux tools (sfdisk, fdisk) into image files.
host_test(NAME geom_part_tests SOURCES
  test_mbr.cc
  test_wlt.cc
  test_outside_tools.cc
  test_gctl.cc
  test_slice_rules.cc
  test_xml_text.cc
  test_md5.cc
  test_gpt.cc)

# The committed partition-table corpus, replayed through the fuzz target.
add_executable(geom_part_fuzz_replay
  ${CMAKE_SOURCE_DIR}/tests/fuzz/geom_part_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cc
  $<TARGET_OBJECTS:kern_host>)
target_compile_options(geom_part_fuzz_replay PRIVATE ${KERN_HOST_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}")
add_test(NAME geom_part_fuzz_replay
  COMMAND geom_part_fuzz_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/geom_part)
set_tests_properties(geom_part_fuzz_replay PROPERTIES LABELS host)
