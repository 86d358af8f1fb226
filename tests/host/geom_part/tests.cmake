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
fuzz_replay(geom_part)
