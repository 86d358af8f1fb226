host_test(NAME cardbus_tests SOURCES test_cardbus_cis.cc test_cardbus_res.cc)
# The CIS reader's fuzz target replayed over its corpus.
fuzz_replay(cardbus_cis)
# The BARs a card reports, carved from the bridge.
fuzz_replay(cardbus_res)
