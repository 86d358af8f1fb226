host_test(NAME isa_tests SOURCES
  ../bus/bus_fixture.cc
  test_isa_pnp.cc
  test_pnp_parse.cc
  test_pnp_isolation.cc)
# The resource data parser's fuzz target replayed over its corpus.
fuzz_replay(pnp_res)
fuzz_replay(pnp_isolation)
