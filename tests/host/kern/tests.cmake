host_test(NAME kern_tests SOURCES
  test_prf.cc
  test_msgbuf.cc
  test_sysinit.cc
  test_param.cc
  test_env.cc
  test_module.cc
  test_stack.cc
  test_sysctl.cc
  test_hints.cc
  test_kobj.cc
  test_rman.cc)

# Deferred calls, shutdown and panic, device nodes and statistics, and the
# system-call sides of sysctl and the environment.
host_test(NAME kernsvc_tests SOURCES
  test_conf.cc
  test_devstat.cc
  test_dump.cc
  test_eventhandler.cc
  test_physio.cc
  test_shutdown.cc
  test_sysctl_user.cc
  test_taskqueue.cc)

# The log device, terminal printing and SIGIO ownership.
host_test(NAME klog_tests SOURCES
  test_klog.cc
  test_sigio.cc
  test_tprintf.cc)

# The kernel linker's ELF class over in-memory module files.
if(KERN_BUILD_I386)
  host_test(NAME link_elf_tests SOURCES test_link_elf.cc)
  target_compile_definitions(link_elf_tests PRIVATE KLD_MODULE_DIR="${CMAKE_BINARY_DIR}/modules")
  add_dependencies(link_elf_tests kldtest_plain)
endif()

# The committed link-loader corpus, replayed through the fuzz target.
add_executable(link_elf_fuzz_replay
  ${CMAKE_SOURCE_DIR}/tests/fuzz/link_elf_fuzz.cc
  ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cc
  $<TARGET_OBJECTS:kern_host>)
target_compile_options(link_elf_fuzz_replay PRIVATE ${KERN_HOST_FLAGS}
  "SHELL:-iquote ${KERN_SYS}" "SHELL:-iquote ${CMAKE_BINARY_DIR}/mach/host" "SHELL:-iquote ${KERN_GEN}")
add_test(NAME link_elf_fuzz_replay
  COMMAND link_elf_fuzz_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/link_elf)
set_tests_properties(link_elf_fuzz_replay PROPERTIES LABELS host)

# The switch's CPU-limit step and the wake-up of a process not resident,
# on the host's real thread switches.
host_test(NAME switch_steps_tests SOURCES test_switch_steps.cc)
