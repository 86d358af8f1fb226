# tools/check_layers.py over a tiny tree of its own, with a fake nm.
add_test(NAME check_layers_tests
  COMMAND ${KERN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/test_check_layers.py
          ${CMAKE_SOURCE_DIR}/tools/check_layers.py)
set_tests_properties(check_layers_tests PROPERTIES LABELS host)
