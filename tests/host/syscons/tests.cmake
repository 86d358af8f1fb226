# The video console's text buffers, its terminal emulator and renderer
# registries with the VGA text renderer, its mouse
# (marking, copying, sysmouse packets) and its scroll-back history, under
# the sanitizers too.
string(APPEND HOST_TEST_SANITIZE_CI "|^syscons_tests$|^scterm_fuzz_replay$|^sc_ioctl_fuzz_replay$")
host_test(NAME syscons_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_sc_vtb.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_scterm.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_sc_mouse.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_sc_history.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_sc_render.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_sc_term.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_sc_unit.cc)
# The emulator's fuzz target (what programs write to a virtual terminal),
# replayed over its corpus.
fuzz_replay(scterm)
# The console's requests' fuzz target, replayed over its corpus (under the
# sanitizers too).
fuzz_replay(sc_ioctl)
