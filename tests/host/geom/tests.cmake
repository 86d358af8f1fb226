host_test(NAME geom_tests SOURCES
  test_topology.cc
  test_io.cc
  test_md.cc)
