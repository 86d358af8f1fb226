# UFS over volumes made by Debian's makefs at build time, in both variants.
set(UFS_IMAGE_DIR ${CMAKE_BINARY_DIR}/ufs-images)
add_custom_command(OUTPUT ${UFS_IMAGE_DIR}/ufs1.img ${UFS_IMAGE_DIR}/ufs2.img
    ${UFS_IMAGE_DIR}/manifest.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${UFS_IMAGE_DIR}
  COMMAND ${KERN_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/make_images.py ${UFS_IMAGE_DIR}
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make_images.py
  COMMENT "Building UFS test volumes with makefs")
add_custom_target(ufs_images DEPENDS ${UFS_IMAGE_DIR}/ufs1.img ${UFS_IMAGE_DIR}/ufs2.img)

host_test(NAME ufs_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/disk_fixture.cc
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
target_compile_definitions(ufs_tests PRIVATE UFS_IMAGE_DIR="${UFS_IMAGE_DIR}")
add_dependencies(ufs_tests ufs_images)

# The committed corpus of the superblock check and the directory-block
# walk, replayed through their fuzz target.
fuzz_replay(ufs)

# Soft updates: the dependency records and their work list over a mounted
# volume, in a binary of their own (the flush process they start keeps
# running there).
host_test(NAME softdep_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/disk_fixture.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_worklist.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_alloc.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_free.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_dir.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_io.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_sync.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_softdep_volume.cc)
target_compile_definitions(softdep_tests PRIVATE UFS_IMAGE_DIR="${UFS_IMAGE_DIR}")
add_dependencies(softdep_tests ufs_images)
