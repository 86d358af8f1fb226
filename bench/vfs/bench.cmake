host_bench(NAME vfs_bench SOURCES bench_vfs.cc ${CMAKE_SOURCE_DIR}/tests/host/vfs/memfs.cc)
target_include_directories(vfs_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/host/vfs)
