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
  test_ip_lookup.cc
  test_ip_reass.cc
  test_ip_id.cc
  test_ip_fragment.cc)
# Output builds chains of many route tables: a process of its own keeps
# the private next-hop index range to itself.
host_test(NAME netinet_output_tests SOURCES
  test_env.cc
  test_ip_output.cc)
