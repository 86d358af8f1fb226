host_test(NAME fxp_tests SOURCES test_fxp_access.cc test_fxp_datapath.cc test_fxp_filter.cc
          test_fxp_port.cc)
# The receive path's fuzz target replayed over its corpus.
fuzz_replay(fxp_rx)
