# The ISO family: checksum, tables and addresses, CLNP input, forwarding,
# output, echo replies, error reports, segmentation and reassembly, and
# ISO over Ethernet.
host_test(NAME netiso_tests SOURCES
  test_env.cc
  test_iso_cksum.cc
  test_iso_rtable.cc
  test_iso_ifaddr.cc
  test_clnp_input.cc
  test_clnp_reass.cc
  test_clnp_er.cc
  test_iso_ether.cc
  test_iso_p2p.cc
  test_iso_bundle.cc
  test_iso_fr.cc
  test_iso_atm.cc
  test_iso_sockets.cc
  test_iso_fddi.cc)
