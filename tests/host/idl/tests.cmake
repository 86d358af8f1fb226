host_test(NAME idl_tests SOURCES
  test_rules.cc
  test_envelope.cc
  test_pictlv.cc
  test_records.cc
  test_bulk.cc)

# The committed fuzz corpus, replayed through the fuzz target.
add_executable(idl_fuzz_replay
  ${CMAKE_SOURCE_DIR}/tests/fuzz/envelope_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cc
  $<TARGET_OBJECTS:kern_host>)
target_compile_options(idl_fuzz_replay PRIVATE ${KERN_HOST_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}")
add_test(NAME idl_fuzz_replay
  COMMAND idl_fuzz_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/envelope)
set_tests_properties(idl_fuzz_replay PROPERTIES LABELS host)
