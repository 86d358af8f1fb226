# The small character devices: null, zero and the watchdog, through their
# driver entries.
host_test(NAME devnull_tests SOURCES
  test_devices.cc)

# SHA-256 and AES-256 against the standards' vectors, and the Yarrow
# generator's output, gate and reseed rules.
host_test(NAME yarrow_tests SOURCES
  test_yarrow.cc)

# The generator's sysctls and their ranges; the device over its adaptor.
host_test(NAME random_sysctl_tests SOURCES
  test_random_sysctl.cc
  test_randomdev.cc)
