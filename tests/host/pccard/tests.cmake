host_test(NAME pccard_tests SOURCES test_pccard_cis.cc test_pccard_cis_quirks.cc)
