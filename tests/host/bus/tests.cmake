host_test(NAME bus_tests SOURCES
  bus_fixture.cc
  test_cpufreq.cc
  test_bus_sysctl.cc
  test_devctl.cc
  test_devctl_wait.cc
  test_isa.cc
  test_lifecycle.cc
  test_module_events.cc
  test_nexus.cc
  test_probe.cc
  test_resources.cc
  test_units.cc
  test_sio_pccard.cc
  test_pci_map.cc)
