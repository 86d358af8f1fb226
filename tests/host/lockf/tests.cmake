# Advisory byte-range locks: edge cases, random sequences against a model
# of per-byte ownership, and blocking waits and deadlocks between threads.
host_test(NAME lockf_tests SOURCES
  test_lockf.cc)
