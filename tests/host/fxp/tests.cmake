host_test(NAME fxp_tests SOURCES test_fxp_access.cc test_fxp_datapath.cc)
