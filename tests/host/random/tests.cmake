# The small character devices: null, zero and the watchdog, through their
# driver entries.
host_test(NAME devnull_tests SOURCES
  test_devices.cc)
