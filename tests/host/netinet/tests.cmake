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
  test_ip_view.cc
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
  test_arp_events.cc
  test_arp_irb.cc)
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
  test_rtsc_decode_cookie.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ifaddr.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ifdev.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc)
# Raw IPv4 sockets and the pseudo-interface families, and under the
# sanitizers too: the lt rewrites are built from what a module writes.
string(APPEND HOST_TEST_SANITIZE_CI "|^netinet_raw_tests$")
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
  test_tcp_auth.cc
  test_tcp_getkey.cc)
# TCP output, SACK, replies and control input over an ARP link.
host_test(NAME netinet_tcp_out_tests SOURCES
  test_env.cc
  test_tcp_sack.cc
  test_tcp_output.cc
  test_tcp_respond.cc)
# TCP input, its neighbours replaced at link time (see test_tcp_fakes.cc).
host_test(NAME netinet_tcp_state_tests STATIC SOURCES
  test_env.cc
  test_tcp_fakes.cc
  test_tcp_input_state.cc
  test_tcp_input_accept.cc
  test_tcp_input_recovery.cc)
set(TCP_INPUT_WRAPPED
  _ZN6kernel10tcp_outputEPNS_5tcpcbE
  _ZN6kernel11tcp_respondEPNS_5tcpcbEPvPNS_6tcphdrEPNS_4mbufEjji
  _ZN6kernel11tcp_auth_okEPNS_4mbufEPKvPKNS_6tcphdrEPKNS_6tcpoptEiijjPNS_8secasvarE
  _ZN6kernel13tcp_dooptionsEPNS_6tcpoptEPKhiiPNS_5tcpcbE
  _ZN6kernel9tcp_closeEPNS_5tcpcbE
  _ZN6kernel8tcp_dropEPNS_5tcpcbEi
  _ZN6kernel11tcp_twstartEPNS_5tcpcbE
  _ZN6kernel14tcp_xmit_timerEPNS_5tcpcbEi
  _ZN6kernel7tcp_mssEPNS_5tcpcbEi
  _ZN6kernel9tcp_reassEPNS_5tcpcbEPNS_6tcphdrEPiPNS_4mbufE
  _ZN6kernel14tcp_sack_doackEPNS_5tcpcbEPNS_6tcpoptEj
  _ZN6kernel19tcp_sack_partialackEPNS_5tcpcbEPNS_6tcphdrE
  _ZN6kernel20tcp_update_sack_listEPNS_5tcpcbEjj
  _ZN6kernel20tcp_clean_sackreportEPNS_5tcpcbE
  _ZN6kernel24tcp_xmit_bandwidth_limitEPNS_5tcpcbEj
  _ZN6kernel17tcp_pulloutofbandEPNS_6socketEPNS_6tcphdrEPNS_4mbufEi
  _ZN6kernel18tcp_timer_activateEPNS_7calloutEiPFvPvEPNS_5tcpcbE
  _ZN6kernel15syncache_expandEPNS_11in_conninfoEPNS_6tcpoptEPNS_6tcphdrEPPNS_6socketEPNS_4mbufEii
  _ZN6kernel12syncache_addEPNS_11in_conninfoEPNS_6tcpoptEPNS_6tcphdrEPPNS_6socketEPNS_4mbufEii
  _ZN6kernel15syncache_chkrstEPNS_11in_conninfoEPNS_6tcpoptEPNS_6tcphdrEPNS_4mbufEii
  _ZN6kernel15syncache_badackEPNS_11in_conninfoEPNS_6tcpoptEPNS_6tcphdrEPNS_4mbufEii
  _ZN6kernel11tcp_twcloseEPNS_5tcptwEi
  _ZN6kernel13tcp_twrespondEPNS_5tcptwEi
  _ZN6kernel20tcp_timer_2msl_resetEPNS_5tcptwEi)
foreach(sym ${TCP_INPUT_WRAPPED})
  target_link_options(netinet_tcp_state_tests PRIVATE "LINKER:--wrap=${sym}")
endforeach()
# TCP's control blocks, common routines, timers and per-table MSS.
host_test(NAME tcp_tcb_tests SOURCES
  test_env.cc
  test_tcp_subr.cc
  test_tcp_maxseg.cc
  test_tcp_timer.cc
  test_tcp_timewait.cc
  test_tcp_sysctl.cc
  test_tcp_isn.cc
  test_tcp_mss_table.cc
  test_tcp_twrespond.cc)
# TCP's input helpers: options, reassembly, round-trip estimation, MSS.
host_test(NAME netinet_tcp_input_tests SOURCES
  test_env.cc
  test_tcp_options.cc
  test_tcp_reass.cc
  test_tcp_rtt.cc
  test_tcp_mss.cc)
# The SYN cache and SYN cookies on a link.
host_test(NAME netinet_tcp_syncache_tests SOURCES
  test_env.cc
  test_tcp_syncache.cc
  test_tcp_syncookie.cc
  test_tcp_syncache_socket.cc
  test_tcp_syncache_auth.cc
  test_tcp_input_settings.cc)
# IPv4 on IPsec services units, with the SA database and the
# encryption-services devices.
host_test(NAME netinet_ipsec_tests SOURCES
  test_env.cc
  test_ipsec.cc)
# Statistics and device information of the encryption-services devices.
host_test(NAME netinet_es_stat_tests SOURCES
  test_env.cc
  test_if_pfe_es_stat.cc)
# IPv4 and IPv6 on services units, and the card headers of monitoring,
# PIC-peer and ovmk units.
host_test(NAME netinet_services_tests SOURCES
  test_env.cc
  test_services.cc)
# IPv4 on st units: subnets, peers and their circuits.
host_test(NAME netinet_st_tests SOURCES
  test_env.cc
  test_st.cc)
# GRE, IP-IP and virtual-tunnel units over IPv4 (virtual tunnels with
# IPv6 too), and PIM decapsulation units.
host_test(NAME netinet_tunnel_tests SOURCES
  test_env.cc
  test_gre.cc
  test_pimd.cc
  test_vt.cc)
# The IPsec tunnel's fuzz target (tunnel headers, message-too-big quotes),
# replayed over its corpus.
fuzz_replay(ipsec_tunnel)
# The st peer-route fuzz target, replayed over its corpus.
fuzz_replay(st_peer)
