# FAT volumes made by mkfs.fat and mtools at build time.
set(MSDOSFS_IMAGES ${CMAKE_BINARY_DIR}/tests/msdosfs)
add_custom_command(OUTPUT ${MSDOSFS_IMAGES}/fat12.img ${MSDOSFS_IMAGES}/fat16.img
    ${MSDOSFS_IMAGES}/fat32.img ${MSDOSFS_IMAGES}/empty12.img
    ${MSDOSFS_IMAGES}/sect32768-fat12.img ${MSDOSFS_IMAGES}/names12.img
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MSDOSFS_IMAGES}
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh ${MSDOSFS_IMAGES}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh
  COMMENT "Making the FAT test volumes")
add_custom_target(msdosfs_images DEPENDS ${MSDOSFS_IMAGES}/fat12.img)

host_test(NAME msdosfs_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/disk_fixture.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_conv.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_iconv.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_fat.cc)
target_compile_definitions(msdosfs_tests PRIVATE MSDOSFS_IMAGES="${MSDOSFS_IMAGES}")
add_dependencies(msdosfs_tests msdosfs_images)
