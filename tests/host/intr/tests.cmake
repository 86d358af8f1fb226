host_test(NAME intr_tests SOURCES test_intr_event.cc test_intr_source.cc test_mptable.cc)
