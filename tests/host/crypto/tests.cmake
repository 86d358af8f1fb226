# The digests, HMAC and the block ciphers against their standards' vectors.
host_test(NAME crypto_tests SOURCES
  test_digests.cc
  test_hmac.cc
  test_des.cc
  test_aes.cc
  test_blowfish_cast.cc)
