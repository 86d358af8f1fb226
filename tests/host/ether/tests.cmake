host_test(NAME ether_tests SOURCES test_ether.cc test_ether_vlan.cc test_if_pfe_ge.cc
  test_if_pfe_ge_opts.cc test_if_pfe_ge_filter.cc
  test_if_pfe_ge_ifl.cc test_if_pfe_ge_stat.cc test_if_pfe_ge_emac.cc test_if_pfe_ge_ioctl.cc
  test_if_stp.cc test_ether_prio.cc)
# The Ethernet units' configuration TLVs (the LLC2 option block) from the
# committed corpus, replayed through their fuzz target.
fuzz_replay(ifl_tlv)
