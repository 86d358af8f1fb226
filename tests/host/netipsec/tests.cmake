# The IPsec transforms: the algorithm tables and their members.
host_test(NAME netipsec_tests SOURCES
  test_ah_algorithms.cc
  test_esp_algorithms.cc
  test_rc5.cc
  test_cbc_chain.cc
  test_esp_cbc.cc
  test_esp_aesctr.cc)
