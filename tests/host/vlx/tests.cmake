# The system-state record, its inputs and nodes, and the cluster record.
host_test(NAME vlx_tests SOURCES
  test_sysstate.cc
  test_mcluster.cc)
