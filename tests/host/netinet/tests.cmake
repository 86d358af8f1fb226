# The IPv4 layer. Every route table holds private next-hop indexes for its
# permanent next hops until the deferred release runs, so the programs
# that make many tables each get a process of their own.
host_test(NAME netinet_tests SOURCES
  test_env.cc
  test_in_dfw.cc
  test_in_dfw_match.cc
  test_ip_rttable.cc
  test_ip_queues.cc
  test_in_procs.cc)
host_test(NAME netinet_local_tests SOURCES
  test_env.cc
  test_ip_local.cc
  test_in_nhlocal.cc
  test_in_reports.cc
  test_ip_lookup.cc
  test_ip_reass.cc
  test_ip_id.cc
  test_ip_fragment.cc)
host_test(NAME netinet_output_tests SOURCES
  test_env.cc
  test_ip_output.cc)
host_test(NAME netinet_addr_tests SOURCES
  test_env.cc
  test_in_ifaddr.cc
  test_arp_ifarequest.cc
  test_in_ether.cc)
host_test(NAME netinet_recv_tests SOURCES
  test_env.cc
  test_ip_recv.cc)
host_test(NAME netinet_arp_tests SOURCES
  test_env.cc
  test_arp_cache.cc
  test_arp_input.cc
  test_arp_events.cc)
host_test(NAME netinet_icmp_tests SOURCES
  test_env.cc
  test_icmp_error.cc
  test_icmp_input.cc
  test_arp_static.cc)
host_test(NAME netinet_ether_input_tests SOURCES
  test_env.cc
  test_in_ether_input.cc)
# UDP over IPv4.
host_test(NAME netinet_udp_tests SOURCES
  test_env.cc
  test_udp.cc)
# TCP's user requests and socket options.
host_test(NAME netinet_tcp_usrreq_tests SOURCES
  test_env.cc
  test_tcp_usrreq.cc)
# Multicast groups, their socket options and IGMP.
host_test(NAME netinet_mcast_tests SOURCES
  test_env.cc
  test_in_mcast_tree.cc
  test_in_mcast.cc
  test_igmp.cc
  test_ip_moptions.cc)
# The client library's interface requests through the kernel's codecs
# (the library's sources compile alone).
list(APPEND HOST_TEST_ALONE
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ifaddr.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ifdev.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc)
host_test(NAME rtsc_ifaddr_tests SOURCES
  test_env.cc
  test_rtsc_ifaddr.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ifaddr.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ifdev.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc)
# Raw IPv4 sockets and the pseudo-interface families.
host_test(NAME netinet_raw_tests SOURCES
  test_env.cc
  test_raw_ip.cc
  test_in_loop.cc)
# Internet control blocks and their cloned host routes.
host_test(NAME netinet_pcb_tests SOURCES
  test_env.cc
  test_in_pcb.cc
  test_in_pcb_bind.cc
  test_in_pcb_lookup.cc
  test_in_rmx.cc)
# IPv4 options, control messages, the forwarding-engine tag and the
# IP-level socket options.
host_test(NAME netinet_options_tests SOURCES
  test_env.cc
  test_ip_options.cc
  test_ip_optrec.cc
  test_ip_cmsg.cc
  test_ip_pfetag.cc
  test_ip_savecontrol.cc
  test_ip_ctloutput.cc)
# TCP segment authentication over the key store.
host_test(NAME netinet_tcp_auth_tests SOURCES
  test_env.cc
  test_tcp_auth.cc)
# TCP output, SACK, replies and control input over an ARP link.
host_test(NAME netinet_tcp_out_tests SOURCES
  test_env.cc
  test_tcp_sack.cc
  test_tcp_output.cc
  test_tcp_respond.cc)
# TCP's control blocks, common routines, timers and per-table MSS.
host_test(NAME tcp_tcb_tests SOURCES
  test_env.cc
  test_tcp_subr.cc
  test_tcp_maxseg.cc
  test_tcp_timer.cc
  test_tcp_timewait.cc
  test_tcp_sysctl.cc
  test_tcp_isn.cc
  test_tcp_mss_table.cc)
