# The 802.3ad periodic machine early LACPDU, the LACPDU source address
# and the membership message of a SONET aggregate member.
host_test(NAME netl2_lacp_tests SOURCES ../net/test_env.cc test_lacp_early_pdu.cc test_lacp_source.cc
  test_agg_msg.cc)
