host_test(NAME pccard_tests SOURCES test_pccard_cis.cc test_pccard_cis_quirks.cc test_pccard_function.cc)
# The CIS reader's fuzz target replayed over its corpus.
fuzz_replay(pccard_cis)
