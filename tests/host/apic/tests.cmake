host_test(NAME apic_tests SOURCES test_io_apic.cc test_local_apic.cc)
