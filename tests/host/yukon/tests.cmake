host_test(NAME yukon_tests SOURCES test_yk_ident.cc test_yk_rx.cc test_yk_tx.cc test_yk_ctl.cc
  test_yk_event.cc test_yk_port.cc test_yk_addr.cc
  test_yk_ifd.cc test_yk_late.cc test_yk_clear.cc test_yk_chip.cc)
# The status ring's fuzz target replayed over its corpus.
fuzz_replay(yk_status)
