# The checks read headers at offsets the image states, which need not be on
# a word: an access in place at such an offset traps here, where the loader
# on the machine would read it without a sign.
list(APPEND HOST_TEST_ALONE ${CMAKE_SOURCE_DIR}/boot/elf_image.cc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/boot/elf_image.cc PROPERTIES
  COMPILE_OPTIONS "-fsanitize=alignment;-fsanitize-undefined-trap-on-error"
  SKIP_PRECOMPILE_HEADERS ON)
host_test(NAME loader_tests SOURCES test_elf_image.cc ${CMAKE_SOURCE_DIR}/boot/elf_image.cc)
