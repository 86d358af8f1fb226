host_test(NAME dfw_tests SOURCES test_dfw_sanitize.cc test_dfw_match.cc test_dfw_fuzz.cc
          test_dfw_store.cc test_dfw_msg.cc test_dfw_stats.cc test_dfw_keymap.cc
          test_dfw_dialer.cc)
