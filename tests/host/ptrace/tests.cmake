# Process tracing: the request table and who may trace whom.
host_test(NAME ptrace_tests SOURCES test_ptrace_rules.cc)
