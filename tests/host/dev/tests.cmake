host_test(NAME dev_tests SOURCES test_sio_cons.cc test_sio_calc.cc test_sio_tx.cc test_mbpool.cc)
