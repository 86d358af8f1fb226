# The MPLS family: domain and tables, labelled next hops, input and output.
host_test(NAME nettag_tests SOURCES
  test_env.cc
  test_tag_desc.cc
  test_tag_nh.cc
  test_tag_table.cc
  test_tag_input.cc
  test_tag_output.cc
  test_tag_icmp.cc
  test_tag_ether.cc
  test_tag_arp.cc
  test_tag_sppp.cc
  test_tag_wan.cc
  test_tag_rw_nh.cc
  test_tag_pppoe.cc
  test_tag_icmp_route.cc
  test_tag_lsi.cc
  test_tag_lsi_snmp.cc)
# MPLS input's fuzz target, replayed over its corpus once the replay
# helper is defined.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME tag_recv_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/tag_recv_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/tag_recv)
# The label-stack extension of ICMP errors, replayed likewise.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME tag_icmp_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/tag_icmp_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/tag_icmp)
