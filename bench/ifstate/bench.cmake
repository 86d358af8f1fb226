host_bench(NAME ifstate_bench SOURCES bench_queue.cc)
