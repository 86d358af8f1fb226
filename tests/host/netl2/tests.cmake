# The 802.3ad periodic machine early LACPDU.
host_test(NAME netl2_lacp_tests SOURCES ../net/test_env.cc test_lacp_early_pdu.cc)
