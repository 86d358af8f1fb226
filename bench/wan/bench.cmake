host_bench(NAME aps_group_bench SOURCES bench_aps_group.cc REFERENCE Reference)
