# The IPv4 layer's own pieces that need no network set-up.
host_test(NAME netinet_tests SOURCES test_in_dfw.cc)
