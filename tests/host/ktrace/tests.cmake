# Trace-file and accounting records: header filling, data lengths, the
# compressed times and the free-space watch, the exported process record.
host_test(NAME ktrace_tests SOURCES test_ktrace_records.cc test_acct_records.cc)
