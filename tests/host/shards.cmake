# Test programs with cases long enough to be worth splitting across cores:
# HOST_TEST_SHARDS_<program> is the number of shards (CTest tests) it runs as.
set(HOST_TEST_SHARDS_liblookup_tests 3)
set(HOST_TEST_SHARDS_ufs_tests 4)
set(HOST_TEST_SHARDS_msdosfs_tests 2)
# The routing-socket cases are the longest of the sanitizer set.
set(HOST_TEST_SHARDS_rtsock_tests 2)
