# The video adapter registry, the VGA mode table and the VGA's display
# geometry, under the sanitizers too.
string(APPEND HOST_TEST_SANITIZE_CI "|^fb_tests$|^vga_ioctl_fuzz_replay$")
host_test(NAME fb_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fb.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_vga_display.cc)
# The VGA driver's frame-buffer requests' fuzz target, replayed over its
# corpus (under the sanitizers too).
fuzz_replay(vga_ioctl)
