host_test(NAME mbuf_tests SOURCES mbuf_fixture.cc test_mbuf.cc test_mbuf_alloc.cc
          test_mbuf_chain.cc test_mbuf_debug.cc test_domain.cc)
