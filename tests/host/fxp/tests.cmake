host_test(NAME fxp_tests SOURCES test_fxp_access.cc test_fxp_datapath.cc test_fxp_filter.cc
          test_fxp_port.cc)
