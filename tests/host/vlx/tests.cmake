# The system-state record, its inputs and nodes, and the cluster record;
# board identification, the descriptors and the boards' boot storage;
# mastership and its chassis hooks; the disk-failure path of the boot list;
# product identification.
host_test(NAME vlx_tests SOURCES
  test_sysstate.cc
  test_mcluster.cc
  test_re_ident.cc
  test_bootstore.cc
  test_iri.cc
  test_re_mac.cc
  test_watchdog.cc
  test_dog_ich.cc
  test_mastership.cc
  test_diskfail.cc
  test_prodinfo.cc
  test_scb.cc
  test_at24c32.cc
  test_slotmap.cc
  test_board_settings.cc
  test_vlmem.cc
  test_yk_mgmt.cc)
# The boards' CMOS settings behind their nodes, over any CMOS contents.
fuzz_replay(board_cmos)
