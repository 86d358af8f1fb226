host_bench(NAME vm_bench SOURCES bench_uma.cc)
