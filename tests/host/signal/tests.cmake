# Signal sets, actions and masks, posting and stops, the signal frame and
# its return, interval timers and the time calls.
host_test(NAME signal_tests SOURCES
  test_sigaction.cc
  test_sigpost.cc
  test_sigframe.cc
  test_itimer.cc
  test_ast.cc
  test_ptrace_regs.cc)
