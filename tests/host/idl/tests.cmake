host_test(NAME idl_tests SOURCES
  test_rules.cc
  test_envelope.cc
  test_pictlv.cc
  test_records.cc
  test_bulk.cc
  test_split.cc
  test_platform_msgs.cc
  test_stp_msg.cc)

# The committed fuzz corpus, replayed through the fuzz target (and, in the
# sanitizer set, through its sanitized twin).
add_library(idl_fuzz_replay_objs OBJECT
  ${CMAKE_SOURCE_DIR}/tests/fuzz/envelope_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cc)
target_compile_options(idl_fuzz_replay_objs PRIVATE ${KERN_HOST_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}")
add_dependencies(idl_fuzz_replay_objs kern_host)
add_executable(idl_fuzz_replay $<TARGET_OBJECTS:idl_fuzz_replay_objs> $<TARGET_OBJECTS:kern_host>)
set_target_properties(idl_fuzz_replay PROPERTIES LINKER_LANGUAGE CXX)
add_test(NAME idl_fuzz_replay
  COMMAND idl_fuzz_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/envelope)
set_tests_properties(idl_fuzz_replay PROPERTIES LABELS host)
if(KERN_SANITIZE_TWINS)
  host_sanitized_twin(idl_fuzz_replay idl_fuzz_replay_objs)
  add_test(NAME idl_fuzz_replay_san
    COMMAND idl_fuzz_replay_san ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/envelope)
  set_tests_properties(idl_fuzz_replay_san PROPERTIES LABELS sanitize)
endif()

# The peer receive-information decoders' corpus, replayed the same way.
add_library(peerrcv_fuzz_replay_objs OBJECT
  ${CMAKE_SOURCE_DIR}/tests/fuzz/peerrcv_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cc)
target_compile_options(peerrcv_fuzz_replay_objs PRIVATE ${KERN_HOST_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}")
add_dependencies(peerrcv_fuzz_replay_objs kern_host)
add_executable(peerrcv_fuzz_replay $<TARGET_OBJECTS:peerrcv_fuzz_replay_objs> $<TARGET_OBJECTS:kern_host>)
set_target_properties(peerrcv_fuzz_replay PROPERTIES LINKER_LANGUAGE CXX)
add_test(NAME peerrcv_fuzz_replay
  COMMAND peerrcv_fuzz_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/peerrcv)
set_tests_properties(peerrcv_fuzz_replay PROPERTIES LABELS host)
