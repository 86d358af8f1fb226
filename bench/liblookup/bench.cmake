host_bench(NAME liblookup_bench SOURCES bench_trees.cc REFERENCE StdMap)
