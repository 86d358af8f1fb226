host_test(NAME clock_tests SOURCES test_callout.cc test_itimer.cc test_clock_sysctl.cc test_pps.cc test_rtc.cc test_tsc_rate.cc test_softdog.cc test_tc.cc test_tvtohz.cc test_ntp.cc)
