# The MPLS family: domain and tables, labelled next hops, input and output.
host_test(NAME nettag_tests SOURCES
  test_env.cc
  test_tag_desc.cc
  test_tag_nh.cc
  test_tag_table.cc
  test_tag_input.cc)
