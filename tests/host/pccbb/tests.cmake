host_test(NAME pccbb_tests SOURCES test_pccbb_chips.cc test_pccbb_power.cc test_pccbb_res.cc test_pccbb_event.cc test_pccbb_attach.cc)
