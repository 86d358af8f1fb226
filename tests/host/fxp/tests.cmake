host_test(NAME fxp_tests SOURCES test_fxp_access.cc test_fxp_datapath.cc test_fxp_filter.cc
          test_fxp_port.cc)
# The receive path's and the EEPROM reader's fuzz targets replayed over their corpora.
fuzz_replay(fxp_rx)
fuzz_replay(fxp_eeprom)
