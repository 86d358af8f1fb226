# ISO 9660 volumes made by xorriso at build time.
set(CD9660_IMAGES ${CMAKE_BINARY_DIR}/tests/cd9660)
disk_images(TARGET cd9660_images DIR ${CD9660_IMAGES}
  RUN sh ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh DEPENDS ${CMAKE_CURRENT_LIST_DIR}/mkimages.sh
  OUTPUTS rr.iso joliet.iso plain.iso COMMENT "Making the ISO 9660 test volumes")

disk_test(NAME cd9660_tests IMAGES cd9660_images MACRO CD9660_IMAGES DIR ${CD9660_IMAGES}
  SOURCES test_names.cc test_rrip.cc test_images.cc test_fuzz.cc test_export_locks.cc)

# The committed Rock Ridge and FAT entry corpus, replayed through the fuzz
# target.
fuzz_replay(diskfs)
