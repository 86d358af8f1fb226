host_test(NAME netinet_tests SOURCES
  test_env.cc
  test_ip_rttable.cc
  test_ip_recv.cc
  test_ip_queues.cc
  test_in_procs.cc
  test_arp_cache.cc
  test_arp_input.cc
  test_arp_events.cc)
