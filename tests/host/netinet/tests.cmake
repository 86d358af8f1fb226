host_test(NAME netinet_tests SOURCES
  test_env.cc
  test_ip_rttable.cc
  test_ip_recv.cc
  test_ip_queues.cc
  test_in_procs.cc
  test_in_ifaddr.cc
  test_arp_ifarequest.cc
  test_in_ether.cc)
