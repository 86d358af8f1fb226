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
fuzz_replay(link_elf)

# The switch's CPU-limit step and the wake-up of a process not resident,
# on the host's real thread switches.
host_test(NAME switch_steps_tests SOURCES test_switch_steps.cc)
