host_test(NAME rtsock_msgs_tests SOURCES
  ../net/test_env.cc
  test_env.cc
  test_if_msgs.cc
  test_if_report.cc
  test_nh_msgs.cc
  test_nh_backup.cc
  test_nh_members.cc
  test_rnhs_msgs.cc
  test_rtb_msgs.cc
  test_rt_msg_fields.cc
  test_rt_stack_build.cc)
