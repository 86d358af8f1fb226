host_test(NAME rtsock_ifstats_tests SOURCES
  ../net/test_env.cc
  ../rtsock_msgs/test_env.cc
  test_ifrtb.cc
  test_ifstats.cc
  test_ifvc_msgs.cc
  test_rtcs.cc
  test_mgr.cc
  test_ifdest.cc)
