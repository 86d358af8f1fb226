host_bench(NAME fd_bench SOURCES bench_descrip.cc)
