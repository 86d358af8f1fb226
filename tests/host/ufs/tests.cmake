# UFS over volumes made by Debian's makefs at build time, in both variants.
set(UFS_IMAGE_DIR ${CMAKE_BINARY_DIR}/ufs-images)
disk_images(TARGET ufs_images DIR ${UFS_IMAGE_DIR}
  RUN ${KERN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/make_images.py
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_images.py OUTPUTS ufs1.img ufs2.img manifest.txt
  COMMENT "Building UFS test volumes with makefs")

disk_test(NAME ufs_tests IMAGES ufs_images MACRO UFS_IMAGE_DIR DIR ${UFS_IMAGE_DIR} SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_read.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_damage.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_units.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_alloc.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_write.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_disk.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_dirpack.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_namespace.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_locks_export.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_reload.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_bgwrite.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_extattr.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_fsck.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_ufs_snapshot.cc)

# The committed corpus of the superblock check and the directory-block
# walk, replayed through their fuzz target.
fuzz_replay(ufs)

# Soft updates: the dependency records and their work list over a mounted
# volume, in a binary of their own (the flush process they start keeps
# running there).
disk_test(NAME softdep_tests IMAGES ufs_images MACRO UFS_IMAGE_DIR DIR ${UFS_IMAGE_DIR} SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_worklist.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_alloc.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_free.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_dir.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_io.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_sync.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_volume.cc)
