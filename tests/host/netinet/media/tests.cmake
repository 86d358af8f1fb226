# The IPv4 bindings of the WAN media over the media module's devices.
host_test(NAME netinet_media_tests SOURCES
  ../test_env.cc
  test_in_mfr.cc
  test_in_vp.cc
  test_in_frame.cc)
