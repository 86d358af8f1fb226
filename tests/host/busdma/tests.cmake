host_test(NAME busdma_tests SOURCES test_busdma.cc)
