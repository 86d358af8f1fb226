# The video adapter registry and the VGA mode table, under the
# sanitizers too.
string(APPEND HOST_TEST_SANITIZE_CI "|^fb_tests$")
host_test(NAME fb_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fb.cc)
