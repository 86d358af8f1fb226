host_test(NAME idl_tests SOURCES
  test_rules.cc
  test_envelope.cc
  test_pictlv.cc
  test_records.cc
  test_bulk.cc
  test_split.cc
  test_platform_msgs.cc
  test_stp_msg.cc
  test_mgr_msg.cc
  test_pic_msg.cc)

# The committed fuzz corpus, replayed through the fuzz target (and, in the
# sanitizer set, through its sanitized twin).
host_fuzz_replay(NAME idl_fuzz_replay SOURCE ${CMAKE_SOURCE_DIR}/tests/fuzz/envelope_fuzz.cc
  CORPUS ${FUZZ_CORPUS}/envelope)

# The peer receive-information decoders' corpus, replayed the same way.
fuzz_replay(peerrcv)
