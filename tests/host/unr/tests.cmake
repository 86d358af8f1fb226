host_test(NAME unr_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../kern/test_unr.cc
  ${CMAKE_CURRENT_LIST_DIR}/../kern/test_blist.cc)
