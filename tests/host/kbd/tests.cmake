# The keyboard's translation (keymap, locks, dead and function keys, who
# may change a keymap) and the AT keyboard's scan codes, under the
# sanitizers too.
string(APPEND HOST_TEST_SANITIZE_CI "|^kbd_tests$|^atkbd_scan_fuzz_replay$")
host_test(NAME kbd_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_keyaction.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_atkbd_scan.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_kbd_registry.cc)
# The scan-code fuzz target, replayed over its corpus.
fuzz_replay(atkbd_scan)
# The shared keyboard requests, and typing through the maps they set.
fuzz_replay(kbd_ioctl)
