# The IPv4 layer.
host_test(NAME netinet_tests SOURCES
  test_env.cc
  test_in_dfw.cc
  test_ip_rttable.cc
  test_ip_recv.cc
  test_ip_queues.cc
  test_in_procs.cc
  test_ip_local.cc
  test_in_nhlocal.cc
  test_ip_lookup.cc)
