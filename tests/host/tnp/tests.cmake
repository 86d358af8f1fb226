# TNP, UDP over TNP and RDP end to end over the socket layer and a fake
# Ethernet interface, in one process.
host_test(NAME tnp_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_tnp.cc
  test_ttp.cc
  ${CMAKE_CURRENT_LIST_DIR}/../rdp/test_rdp.cc)

# The committed TNP, RDP and IPC-unit corpus, replayed through the fuzz
# target.
add_executable(tnp_fuzz_replay
  ${CMAKE_SOURCE_DIR}/tests/fuzz/tnp_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cc
  $<TARGET_OBJECTS:kern_host>)
target_compile_options(tnp_fuzz_replay PRIVATE ${KERN_HOST_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}")
add_test(NAME tnp_fuzz_replay
  COMMAND tnp_fuzz_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/tnp)
set_tests_properties(tnp_fuzz_replay PROPERTIES LABELS host)

# The PFE listener over real RDP sockets on the loopback path, the
# peer-type modules and the resync request.
host_test(NAME pfe_listener_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../socket/socket_vfs.cc
  test_pfe_listener.cc)
