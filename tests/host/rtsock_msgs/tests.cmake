host_test(NAME rtsock_msgs_tests SOURCES
  ../net/test_env.cc
  test_env.cc
  test_nh_msgs.cc
  test_rtb_msgs.cc)
