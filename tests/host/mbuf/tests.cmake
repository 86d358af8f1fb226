host_test(NAME mbuf_tests SOURCES test_mbuf.cc)
