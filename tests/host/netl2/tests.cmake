# The 802.3ad periodic machine's early LACPDU and the membership message
# of a SONET aggregate's member.
host_test(NAME netl2_lacp_tests SOURCES ../net/test_env.cc test_lacp_early_pdu.cc
  test_agg_msg.cc)
