host_test(NAME loader_tests SOURCES test_elf_image.cc ${CMAKE_SOURCE_DIR}/boot/elf_image.cc)
