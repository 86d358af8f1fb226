# tools/fuzz.py's table of fuzz targets: every row readable and naming
# files that are there, and a script of the old form folded into a row.
add_test(NAME fuzz_table_tests
  COMMAND ${KERN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/test_fuzz_table.py
          ${CMAKE_SOURCE_DIR}/tools/fuzz.py)
set_tests_properties(fuzz_table_tests PROPERTIES LABELS host)
