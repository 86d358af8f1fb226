# FAT volumes made by mkfs.fat and mtools at build time.
set(MSDOSFS_IMAGES ${CMAKE_BINARY_DIR}/tests/msdosfs)
disk_images(TARGET msdosfs_images DIR ${MSDOSFS_IMAGES}
  RUN sh ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh
  OUTPUTS fat12.img fat16.img fat32.img empty12.img sect32768-fat12.img names12.img
  COMMENT "Making the FAT test volumes")

disk_test(NAME msdosfs_tests IMAGES msdosfs_images MACRO MSDOSFS_IMAGES DIR ${MSDOSFS_IMAGES}
  SOURCES test_conv.cc test_iconv.cc test_fat.cc)
