# The key store and the keyed MACs of TCP segment authentication.
host_test(NAME netkey_tests SOURCES
  ../netinet/test_env.cc
  test_key_mac.cc
  test_key_store.cc)
