host_test(NAME isa_tests SOURCES
  ../bus/bus_fixture.cc
  test_isa_pnp.cc)
