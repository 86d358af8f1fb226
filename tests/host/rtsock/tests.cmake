# The file system and socket stand-ins and the client library put the
# kernel's names in scope; they compile alone.
list(APPEND HOST_TEST_ALONE
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc)
# Routing sockets end to end over the socket layer, the route tables and
# the ifstate queue, driven through the client library that user programs
# link.
host_test(NAME rtsock_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_dfw.cc
  test_rtsock.cc test_rtsock_filter.cc test_fileassoc.cc)
# The interface model published in the ifstate queue and read by
# routing sockets in ifstate mode.
host_test(NAME rtsock_if_ifstate_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc
  test_rtsock_if_ifstate.cc test_rtsock_rt_pfe.cc test_rtsock_rt_ifstate.cc
  test_rtsock_rnh_ifstate_depend.cc test_rtsock_rt_cos.cc test_route_memory.cc
  test_rtsock_cos_ifstate.cc)
# The committed routing-socket corpus, replayed through the fuzz target;
# and the program that writes its seeds (run by hand).
host_fuzz_replay(NAME rtsock_fuzz_replay
  SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/rtsock_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/rtsock)
# The encoded PIC request's corpus, replayed (its seeds: rtsock_seeds DIR
# pic).
host_fuzz_replay(NAME pic_request_fuzz_replay
  SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/pic_request_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/pic_request)
add_executable(rtsock_seeds
  ${CMAKE_SOURCE_DIR}/tests/fuzz/rtsock_seeds.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_nh.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ifdev.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_dfw.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_pic.cc)
kern_link_host_objects(rtsock_seeds)
target_compile_options(rtsock_seeds PRIVATE ${KERN_HOST_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}"
  "SHELL:-iquote ${CMAKE_SOURCE_DIR}/lib")
# Security associations and PKCS requests through routing sockets.
host_test(NAME rtsock_ipsec_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_rtsock_ipsec.cc
  test_ipsec_sainfo.cc)
# Passive monitoring through routing sockets, with the monitoring owner.
host_test(NAME rtsock_monitor_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_rtsock_monitor.cc)
# The services-PIC configuration store and its ifstate records.
host_test(NAME rtsock_kelvad_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_rtsock_kelvad.cc)
# The flow collector's and aggregator's configuration stores, their
# ifstate records, and their statistics and events.
host_test(NAME rtsock_flow_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_rtsock_cp.cc test_rtsock_aggr.cc test_rtsock_flow_stats.cc test_rtsock_flow_families.cc)
# The L2TP configuration store and its ifstate records.
host_test(NAME rtsock_l2tp_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_rtsock_l2tp.cc)
# The generic-configuration store and its ifstate records.
host_test(NAME rtsock_gencfg_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_rtsock_gencfg.cc)
# The backup routing engine's receive side of the master's IPC, the
# committed corpus of its fuzz target replayed, and the program that
# writes its seeds (run by hand).
list(APPEND HOST_TEST_ALONE ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ipc.cc)
host_test(NAME rtsc_ipc_tests SOURCES
  test_rtsc_ipc.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ipc.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc)
host_fuzz_replay(NAME ubackupre_fuzz_replay
  SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/ubackupre_fuzz.cc
    ${CMAKE_SOURCE_DIR}/user/librtsock/rtsc_ipc.cc ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/ubackupre)
add_executable(ubackupre_seeds
  ${CMAKE_SOURCE_DIR}/tests/fuzz/ubackupre_seeds.cc
  ${CMAKE_SOURCE_DIR}/user/librtsock/rtsock_client.cc)
kern_link_host_objects(ubackupre_seeds)
target_compile_options(ubackupre_seeds PRIVATE ${KERN_HOST_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}"
  "SHELL:-iquote ${CMAKE_SOURCE_DIR}/lib")
# A routing socket's statistics of its own traffic.
host_test(NAME rtsock_rtstats_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_rtsock_rtstats.cc)
