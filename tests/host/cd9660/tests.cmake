# ISO 9660 volumes made by xorriso at build time.
set(CD9660_IMAGES ${CMAKE_BINARY_DIR}/tests/cd9660)
add_custom_command(OUTPUT ${CD9660_IMAGES}/rr.iso ${CD9660_IMAGES}/joliet.iso
    ${CD9660_IMAGES}/plain.iso
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CD9660_IMAGES}
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh ${CD9660_IMAGES}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh
  COMMENT "Making the ISO 9660 test volumes")
add_custom_target(cd9660_images DEPENDS ${CD9660_IMAGES}/rr.iso)

host_test(NAME cd9660_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/disk_fixture.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_names.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_rrip.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_images.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_fuzz.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_export_locks.cc)
target_compile_definitions(cd9660_tests PRIVATE CD9660_IMAGES="${CD9660_IMAGES}")
add_dependencies(cd9660_tests cd9660_images)

# The committed Rock Ridge and FAT entry corpus, replayed through the fuzz
# target.
fuzz_replay(diskfs)
