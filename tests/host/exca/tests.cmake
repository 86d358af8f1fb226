host_test(NAME exca_tests SOURCES test_exca.cc)
