# The device file system over the file-system core: entries and inode
# numbers, mounts and their lazy catch-up, lookup, listing, attributes and
# device nodes opened and used through their switch, and the device node
# a disk mount names.
host_test(NAME devfs_tests SOURCES
  ${CMAKE_SOURCE_DIR}/tests/host/vfs/memfs.cc
  devfs_fileio.cc
  test_devfs_tree.cc
  test_devfs_nodes.cc
  test_devfs_rules.cc
  test_mountdev.cc)
