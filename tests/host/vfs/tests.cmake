host_test(NAME vfs_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_buf.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_cluster.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_dirent.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_core.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_lookup.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_syncer.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_syncer_proc.cc)
# The file-system calls through the system-call table.
host_test(NAME fs_syscalls_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_fs_syscalls.cc)
# Buffers over the pages of vnode objects, over the host page array.
host_test(NAME vmio_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/memfs.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_vmio.cc
  ${CMAKE_CURRENT_LIST_DIR}/test_vmio_dev.cc
  ${CMAKE_CURRENT_LIST_DIR}/../vm/vnode_fixture_fd.cc)
