# The VPLS family: table and family records, the instance list, tokens.
host_test(NAME netvpls_tests SOURCES
  test_env.cc
  test_vpls_rtb_aux.cc
  test_vpls_iff_aux.cc
  test_vpls_token.cc
  test_vpls_learn.cc
  test_vpls_l2addr_msg.cc
  test_vpls_smac.cc
  test_vpls_learn_move.cc
  test_vpls_learn_keys.cc
  test_vpls_token_rt.cc
  test_vpls_flood.cc
  test_vpls_tlv.cc)
# The table entries and the family read-back, in a process of their own:
# the route-table index space is small and the tests keep their tables.
host_test(NAME netvpls_tlv_tests SOURCES
  test_env.cc
  test_vpls_rtb_tlv.cc
  test_vpls_common_data.cc
  test_vpls_token_gencfg.cc
  test_vpls_mastership.cc
  test_vpls_daemon_routes.cc
  test_vpls_rt_request.cc
  test_vpls_msg_attr.cc)
# Addresses and floods changing again and again, in a process of their
# own: each test keeps the table it makes.
host_test(NAME netvpls_churn_tests SOURCES
  test_env.cc
  test_vpls_learn_churn.cc
  test_vpls_learn_reports.cc
  test_vpls_flood_churn.cc)
# The sockets and the table operations, in a process of their own: the
# tests above keep every table they make.
host_test(NAME netvpls_socket_tests SOURCES
  test_env.cc
  test_vpls_socket.cc
  test_vpls_rttable.cc)
# The family on each medium: configuration, next hops, outputs.
host_test(NAME netvpls_media_tests SOURCES
  test_env.cc
  test_vpls_media.cc
  test_vpls_media_info.cc
  test_vpls_media_replies.cc)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME vpls_media_config_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/vpls_media_config_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/vpls_media_config)
# The packet path: frames in, learnt, intercepted, bridged and sent.
host_test(NAME netvpls_path_tests SOURCES
  test_env.cc
  test_vpls_path.cc)
# The engines' address messages' fuzz target, replayed over its corpus once
# the replay helper is defined.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME vpls_l2addr_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/vpls_l2addr_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/vpls_l2addr)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME vpls_input_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/vpls_input_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/vpls_input)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME vpls_iff_tlv_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/vpls_iff_tlv_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/vpls_iff_tlv)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME vpls_control_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/vpls_control_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/vpls_control)
# The IRB units' binding to VPLS tables and their tracked next hops.
host_test(NAME irb_tests SOURCES
  test_env.cc
  test_irb_bind.cc
  test_irb_nhid.cc
  test_irb_sysctl.cc
  test_irb_filter.cc
  test_irb_output.cc
  test_irb_hdr.cc
  test_irb_resolvers.cc)
# The IRB device itself, in a process of its own: the tests above keep a
# stand-in device of the same name.
host_test(NAME irb_dev_tests SOURCES
  test_env.cc
  test_irb_dev.cc)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME irb_filter_tlv_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/irb_filter_tlv_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/irb_filter_tlv)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME irb_l2name_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/irb_l2name_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/irb_l2name)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME irb_request_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/irb_request_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/irb_request)
# Line-card flooding and the lc- devices, in a process of their own: they
# need the private table at index 1.
host_test(NAME netvpls_lc_tests SOURCES
  test_env.cc
  test_vpls_lc.cc)
# The ageing query to the engines, in a process of its own: it brings
# engine peers online.
host_test(NAME netvpls_query_tests SOURCES
  test_env.cc
  test_vpls_query.cc)
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL host_fuzz_replay
  NAME vpls_l2addr_query_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/vpls_l2addr_query_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/vpls_l2addr_query)
