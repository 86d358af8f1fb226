host_test(NAME libkern_tests SOURCES
  test_endian.cc
  test_in_cksum.cc
  test_mul_checked.cc
  test_support.cc
  test_user_ptr.cc
  test_uuidgen.cc)
