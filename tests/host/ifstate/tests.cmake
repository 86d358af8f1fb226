host_test(NAME ifstate_tests SOURCES
  test_clients.cc
  test_model.cc
  test_queue.cc)
