# The IPsec transforms: the algorithm tables and their members.
host_test(NAME netipsec_tests SOURCES
  test_ah_algorithms.cc
  test_esp_algorithms.cc
  test_rc5.cc
  test_cbc_chain.cc
  test_esp_cbc.cc
  test_esp_aesctr.cc
  test_esp_output.cc
  test_esp_input.cc
  test_ah_icv.cc
  test_ah_paths.cc
  test_ah_scapy.cc
  test_ipsec_hdrsiz.cc
  test_esp6.cc
  test_ipsec6_ctlinput.cc
  test_ipsec_policy.cc)
# The ESP ciphers' fuzz target, replayed over its corpus.
host_fuzz_replay(NAME esp_cbc_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/esp_cbc_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/esp_cbc)
# ESP input's fuzz target, replayed over its corpus.
host_fuzz_replay(NAME esp_input_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/esp_input_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/esp_input)
# AH input's fuzz target, replayed over its corpus.
host_fuzz_replay(NAME ah_input_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/ah_input_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/ah_input)
# The policy checks' fuzz target, replayed over its corpus.
host_fuzz_replay(NAME ipsec_policy_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/ipsec_policy_fuzz.cc
  CORPUS ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/ipsec_policy)
