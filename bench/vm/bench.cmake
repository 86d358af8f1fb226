host_bench(NAME vm_bench SOURCES bench_uma.cc REFERENCE BM_libc_malloc_pair)
